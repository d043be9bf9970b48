/*
 * Checks how search requests, scopes, modes and assist options are read from JSON, and how a
 * result page and a scope are written back. Readers accept objects and arrays, and their failures
 * are compared by exact message, because the wording tells which rule was broken. The writer tests
 * compare the full text, which fixes the order of the members and which absent ones are left out.
 */
#include "test_support.hpp"

namespace wordmere::records {
namespace {

using testing::read_failure;
using testing::read_ok;
using testing::text_of;
using testing::value_text_of;

// The six members a request can't do without, kept without braces so that tests can append more.
constexpr const char* kSix =
    R"("api_version":1,"request_id":"r","query":"дом","mode":"prefix","scope":{"type":"all"},"limit":20)";

// Extra members go behind the six required ones; with no extras no comma is written, so the text
// stays valid JSON.
std::string object_with(std::string_view more) {
    std::string s = "{";
    s += kSix;
    if (!more.empty()) s.append(",").append(more);
    return s + "}";
}

TEST(SearchRequestReader, ObjectForm) {
    const auto r = read_ok<SearchRequest>(object_with(""));
    EXPECT_EQ(r.api_version, 1u);
    EXPECT_EQ(r.query, "дом");
    EXPECT_EQ(r.mode, SearchMode::prefix);
    EXPECT_TRUE(std::holds_alternative<SearchScopeAll>(r.scope));
    // The four members after the required six have defaults: no cursor, no grouping, no headword
    // group and both assist options off.
    EXPECT_FALSE(r.cursor.has_value());
    EXPECT_FALSE(r.group_headwords);
    EXPECT_FALSE(r.headword_group.has_value());
    EXPECT_EQ(r.search_assist, SearchAssist{});

    // A null headword_group reads like an absent one. search_assist may name just one option, and
    // the other stays false.
    const auto full = read_ok<SearchRequest>(
        object_with(R"("cursor":"c","group_headwords":true,"headword_group":null,)"
                    R"("search_assist":{"morphology":true})"));
    EXPECT_EQ(full.cursor, "c");
    EXPECT_TRUE(full.group_headwords);
    EXPECT_TRUE(full.search_assist.morphology);
    EXPECT_FALSE(full.search_assist.typo_suggestions);
    // Null is fine for an optional text such as cursor, but not for group_headwords or
    // search_assist, which fail in the table below.
    EXPECT_FALSE(read_ok<SearchRequest>(object_with(R"("cursor":null)")).cursor.has_value());
    // The reader keeps whatever version number it gets and does not judge it, so a caller has to
    // check the version itself.
    EXPECT_EQ(
        read_ok<SearchRequest>(R"({"api_version":2,"request_id":"r","query":"q","mode":"exact",)"
                               R"("scope":{"type":"all"},"limit":1})")
            .api_version,
        2u);

    // Where several members are missing, the first one in the struct's order is named: an object
    // with only request_id reports api_version. limit must be a whole number from 0 to 4294967295,
    // so 4294967296 and -1 are invalid values, while 1.0 is of the wrong type even though it has
    // no fraction.
    const std::pair<std::string, const char*> failures[] = {
        {object_with(R"("group_headwords":null)"), "invalid type: null, expected a boolean"},
        {object_with(R"("search_assist":null)"),
         "invalid type: null, expected struct SearchAssist"},
        {R"({"api_version":1,"request_id":"r","Query":"q","mode":"exact","scope":{"type":"all"},"limit":1})",
         "missing field `query`"},
        {R"({"request_id":"r"})", "missing field `api_version`"},
        {R"({"api_version":1,"request_id":"r","query":"q","mode":"exact","scope":{"type":"all"},"limit":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"api_version":1,"request_id":"r","query":"q","mode":"exact","scope":{"type":"all"},"limit":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"api_version":1,"request_id":"r","query":"q","mode":"exact","scope":{"type":"all"},"limit":1.0})",
         "invalid type: floating point `1.0`, expected u32"},
        {R"("q")", R"(invalid type: string "q", expected struct SearchRequest)"},
    };
    for (const auto& [text, message] : failures) {
        EXPECT_EQ(read_failure<SearchRequest>(text), message) << text;
    }
}

TEST(SearchRequestReader, ArrayForm) {
    const char* six = R"([1,"r","q","exact",{"type":"all"},20)";
    // Unlike the object form, an array must reach the cursor in seventh place, even if only with
    // null.
    EXPECT_EQ(read_failure<SearchRequest>(std::string(six) + "]"),
              "invalid length 6, expected struct SearchRequest with 10 elements");
    // Seven elements are enough, since the last three places have defaults.
    const auto seven = read_ok<SearchRequest>(std::string(six) + ",null]");
    EXPECT_FALSE(seven.cursor.has_value());
    // The tenth element is itself an array, giving morphology and typo suggestions in that order.
    const auto ten = read_ok<SearchRequest>(std::string(six) + R"(,"c",true,"h",[true,true]])");
    EXPECT_EQ(ten.headword_group, "h");
    EXPECT_TRUE(ten.search_assist.typo_suggestions);
    // An eleventh element is an error and is not ignored, whereas the message for too few elements
    // names the struct and its size.
    EXPECT_EQ(read_failure<SearchRequest>(std::string(six) + R"(,"c",true,"h",[true],1])"),
              "invalid length 11, expected fewer elements in array");
}

SearchScope scope_of(std::string_view text) {
    return read_ok<SearchScope>(text);
}

TEST(SearchScopeReader, EveryForm) {
    // value stands before type here, so the reader must cope with data that arrives before it
    // knows the kind of scope.
    EXPECT_EQ(scope_of(R"({"value":"g1","type":"group"})"), SearchScope(SearchScopeGroup{"g1"}));
    // A scope without data may carry a value as long as it is null.
    EXPECT_TRUE(std::holds_alternative<SearchScopeAll>(scope_of(R"({"type":"all","value":null})")));
    // The tag may also be written as a map with one key and null behind it.
    EXPECT_TRUE(
        std::holds_alternative<SearchScopeFavorites>(scope_of(R"({"type":{"favorites":null}})")));
    // An empty list of dictionaries is read as it is and does not turn into the scope for
    // everything.
    EXPECT_TRUE(std::get<SearchScopeDictionaries>(scope_of(R"({"type":"dictionaries","value":[]})"))
                    .dictionary_ids.empty());
    // In the array form the tag comes first and the value second.
    EXPECT_TRUE(std::holds_alternative<SearchScopeAll>(scope_of(R"(["all",null])")));
    EXPECT_EQ(
        std::get<SearchScopeDictionaries>(scope_of(R"(["dictionaries",["a","b"]])")).dictionary_ids,
        (std::vector<std::string>{"a", "b"}));

    // The scopes all and favorites refuse any value but null, even an empty list, while group and
    // dictionaries need one. An array must have exactly two elements, so ["all"] fails although
    // the object {"type":"all"} would read. Tags are matched by exact case, and a bare string is
    // no scope at all.
    const std::pair<const char*, const char*> failures[] = {
        {R"({"type":"group"})", "missing field `value`"},
        {R"({"value":"g"})", "missing field `type`"},
        {R"({"type":"all","value":[]})",
         "invalid type: sequence, expected unit variant SearchScope::All"},
        {R"({"type":"favorites","value":1})",
         "invalid type: integer `1`, expected unit variant SearchScope::Favorites"},
        {R"({"type":"Favorites"})",
         "unknown variant `Favorites`, expected one of `all`, `favorites`, `group`, "
         "`dictionaries`"},
        {R"({"type":{}})", "invalid value: map, expected map with a single key"},
        {R"({"type":5})", "invalid type: integer `5`, expected string or map"},
        {R"({"type":"group","value":5})", "invalid type: integer `5`, expected a string"},
        {R"({"type":"dictionaries","value":"a"})",
         R"(invalid type: string "a", expected a sequence)"},
        {R"({"type":"dictionaries","value":[1]})", "invalid type: integer `1`, expected a string"},
        {R"(["all"])", "invalid length 1, expected adjacently tagged enum SearchScope"},
        {R"([])", "invalid length 0, expected adjacently tagged enum SearchScope"},
        {R"(["all",null,null])", "invalid length 3, expected fewer elements in array"},
        {R"([1,null])", "invalid type: integer `1`, expected variant identifier"},
        {R"("all")", R"(invalid type: string "all", expected adjacently tagged enum SearchScope)"},
    };
    for (const auto& [text, message] : failures) {
        EXPECT_EQ(read_failure<SearchScope>(text), message) << text;
    }
}

TEST(SearchModeAndAssist, Readers) {
    // A mode is written as a plain string or as a map with that one key and null.
    EXPECT_EQ(read_ok<SearchMode>(R"({"prefix":null})"), SearchMode::prefix);
    EXPECT_EQ(read_ok<SearchMode>(R"("full_text")"), SearchMode::full_text);
    // An empty map has no key to name the mode, so it fails as a map and not as a missing member.
    EXPECT_EQ(read_failure<SearchMode>(R"({})"),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(read_failure<SearchMode>(R"(3)"),
              "invalid type: integer `3`, expected string or map");
    EXPECT_EQ(
        read_failure<SearchMode>(R"("fuzzy")"),
        "unknown variant `fuzzy`, expected one of `exact`, `prefix`, `full_text`, `combined`");
    // Missing trailing elements default to false, so one element sets morphology alone; an empty
    // object gives both defaults.
    EXPECT_EQ(read_ok<SearchAssist>(R"([true])"), (SearchAssist{true, false}));
    EXPECT_EQ(read_ok<SearchAssist>(R"({})"), (SearchAssist{}));
    EXPECT_EQ(read_failure<SearchAssist>(R"([true,false,true])"),
              "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(read_failure<SearchAssist>(R"({"morphology":null})"),
              "invalid type: null, expected a boolean");
}

TEST(SearchPageWriter, LeavesOutWhatIsAbsent) {
    // With nothing optional set, next_cursor is still written as null, while morphology_pending
    // and search_assist don't appear at all.
    SearchPage page;
    page.request_id = "r";
    page.index_generation = "g1";
    page.catalog_revision = 3;
    page.index_revision = 4;
    // In order: selected, headwords_ready, fulltext_ready.
    page.readiness = {2, 2, 1};
    EXPECT_EQ(text_of(page),
              R"({"api_version":1,"request_id":"r","hits":[],"next_cursor":null,)"
              R"("catalog_revision":3,"index_generation":"g1","index_revision":4,)"
              R"("readiness":{"selected":2,"headwords_ready":2,"fulltext_ready":1}})");

    // The last value is the group size, absent at first. push_back copies the hit, so setting
    // group_size afterwards changes only the second copy, and one page shows the member both left
    // out and written.
    SearchHit hit{{"d", "v", "e"}, "дом", "Словарь", MatchKind::morphology, "", std::nullopt};
    page.hits.push_back(hit);
    hit.group_size = 1;
    page.hits.push_back(hit);
    page.morphology_pending = true;
    // The values are the suggestions with their distances, the typo status and the limited flag,
    // which is written even when false.
    page.search_assist = SearchAssistResult{{{"дым", 1}}, TypoStatus::partial, false};
    EXPECT_EQ(text_of(page),
              R"({"api_version":1,"request_id":"r","hits":[{"entry":{"dictionary_id":"d",)"
              R"("dictionary_version":"v","entry_id":"e"},"headword":"дом","dictionary_title":)"
              R"("Словарь","match_kind":"morphology","snippet":""},{"entry":{"dictionary_id":"d",)"
              R"("dictionary_version":"v","entry_id":"e"},"headword":"дом","dictionary_title":)"
              R"("Словарь","match_kind":"morphology","snippet":"","group_size":1}],)"
              R"("next_cursor":null,"catalog_revision":3,"index_generation":"g1",)"
              R"("index_revision":4,"readiness":{"selected":2,"headwords_ready":2,)"
              R"("fulltext_ready":1},"morphology_pending":true,"search_assist":{"suggestions":)"
              R"([{"query":"дым","distance":1}],"typo_status":"partial","limited":false}})");
    // The value form must leave out the same members as the text form, so group_size is looked for
    // and not found in the first hit.
    const auto v = json::to_value(page);
    EXPECT_TRUE(v["morphology_pending"].get<bool>());
    EXPECT_FALSE(v["hits"][0].contains("group_size"));
}

TEST(SearchScopeWriter, TypeFirstAndValueOnlyWithData) {
    // A scope without data is written with its type alone, with no null value behind it.
    EXPECT_EQ(text_of(SearchScope(SearchScopeAll{})), R"({"type":"all"})");
    EXPECT_EQ(text_of(SearchScope(SearchScopeGroup{"g"})), R"({"type":"group","value":"g"})");
    EXPECT_EQ(value_text_of(SearchScope(SearchScopeDictionaries{{"a"}})),
              R"({"type":"dictionaries","value":["a"]})");
    EXPECT_EQ(value_text_of(SearchAssist{true, true}),
              R"({"morphology":true,"typo_suggestions":true})");
}

}  // namespace
}  // namespace wordmere::records
