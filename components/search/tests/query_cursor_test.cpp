/*
 * Pins the exact bytes behind the query hash and the JSON form of a cursor, both of which tie a
 * page to the search that produced it. Hash tests compare against a SHA-256 computed here over
 * literal text, then vary one request member at a time to see which of them count. Cursor tests
 * write a sample record, decode it again, damage it piece by piece, and probe the size limit from
 * both sides.
 */
#include <openssl/evp.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wordmere/search/cursor.hpp"
#include "wordmere/search/index.hpp"
#include "wordmere/search/morphology.hpp"

namespace wordmere::search {
namespace {

using records::SearchMode;
using records::SearchRequest;
using records::SearchScopeAll;
using records::SearchScopeDictionaries;
using records::SearchScopeGroup;

// Computes the expected digest apart from the code under test, so a change in the hashed text
// shows up even if the hash stays consistent with itself.
std::string sha256_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        static constexpr char kHex[] = "0123456789abcdef";
        // The high half of the byte comes first: 0xAF gives "af".
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

// Fixes all that the hash tests do not vary, so two requests differ just by what a test assigns
// afterwards.
SearchRequest request(std::string query, SearchMode mode = SearchMode::exact) {
    SearchRequest r;
    r.request_id = "r1";
    r.query = std::move(query);
    r.mode = mode;
    r.scope = SearchScopeAll{};
    r.limit = 20;
    return r;
}

TEST(QueryHash, HashesTheSearchFormModeScopeLimitAndGrouping) {
    // The hash sees the normalized form, so the capital and the outer spaces vanish, and the limit
    // 0 set below is hashed as 1.
    SearchRequest r = request("  Дом ", SearchMode::combined);
    r.scope = SearchScopeGroup{"g1"};
    r.limit = 0;
    r.search_assist.typo_suggestions = true;
    // Typo suggestions only: the assist piece, but neither the data version nor the pending byte.
    const std::string expected =
        "[\"дом\",\"combined\",{\"type\":\"group\",\"value\":\"g1\"},1,false,null]"
        "[\"search-assist-v1\",{\"morphology\":false,\"typo_suggestions\":true}]";
    EXPECT_EQ(search_query_hash(r, false), sha256_hex(expected));
    EXPECT_EQ(search_query_hash(r, true), sha256_hex(expected));

    r.search_assist.morphology = true;
    const std::string with_forms =
        "[\"дом\",\"combined\",{\"type\":\"group\",\"value\":\"g1\"},1,false,null]"
        "[\"search-assist-v1\",{\"morphology\":true,\"typo_suggestions\":true}]" +
        morphology_data_version();
    // The NUL needs an explicit length: appended as a C string literal it would add nothing. It
    // stands for "not pending", and "\x01" for pending, so a page made before the word forms were
    // ready has another hash than one made after.
    EXPECT_EQ(search_query_hash(r, false), sha256_hex(with_forms + std::string(1, '\0')));
    EXPECT_EQ(search_query_hash(r, true), sha256_hex(with_forms + "\x01"));

    // With no assist option set the second JSON piece is absent altogether. The dictionary ids are
    // hashed in the order given, and the headword group keeps its capital.
    SearchRequest d = request("x");
    d.scope = SearchScopeDictionaries{{"b", "a"}};
    d.group_headwords = true;
    d.headword_group = "X";
    EXPECT_EQ(search_query_hash(d, false),
              sha256_hex("[\"x\",\"exact\",{\"type\":\"dictionaries\",\"value\":[\"b\",\"a\"]},20,"
                         "true,\"X\"]"));
}

TEST(QueryHash, KeepsOnlyWhatChangesThePages) {
    const SearchRequest base = request("дом", SearchMode::prefix);
    const std::string h = search_query_hash(base, false);
    // Applies one change to a fresh copy of the base, so changes do not add up from one
    // expectation to the next.
    auto with = [&](auto change) {
        SearchRequest r = base;
        change(r);
        return search_query_hash(r, false);
    };
    // The same pages.
    EXPECT_EQ(with([](SearchRequest& r) { r.request_id = "other"; }), h);
    EXPECT_EQ(with([](SearchRequest& r) { r.cursor = "x"; }), h);
    EXPECT_EQ(with([](SearchRequest& r) { r.query = "ДОМ"; }), h);
    // Assist options do not count in prefix mode, although the combined-mode request above
    // includes them.
    EXPECT_EQ(with([](SearchRequest& r) { r.search_assist = {true, true}; }), h);
    EXPECT_EQ(with([](SearchRequest& r) { r.limit = 20; }), h);
    EXPECT_EQ(search_query_hash(base, true), h);
    // Other pages.
    EXPECT_NE(with([](SearchRequest& r) { r.limit = 50; }), h);
    EXPECT_NE(with([](SearchRequest& r) { r.mode = SearchMode::exact; }), h);
    // An empty list of dictionaries is still a different scope from the whole library.
    EXPECT_NE(with([](SearchRequest& r) { r.scope = SearchScopeDictionaries{}; }), h);
    EXPECT_NE(with([](SearchRequest& r) { r.group_headwords = true; }), h);
    EXPECT_NE(with([](SearchRequest& r) { r.query = "дома"; }), h);

    // The limit is clamped to 1..100 before hashing, so 0 equals 1 and 250 equals 100.
    SearchRequest zero = base, one = base, big = base, hundred = base;
    zero.limit = 0;
    one.limit = 1;
    big.limit = 250;
    hundred.limit = 100;
    EXPECT_EQ(search_query_hash(zero, false), search_query_hash(one, false));
    EXPECT_EQ(search_query_hash(big, false), search_query_hash(hundred, false));
}

// The form holds a quote, a backslash, a newline and a control character, so that each kind of
// JSON escape is exercised.
Cursor sample() {
    return Cursor{std::string(64, 'a'), 3, "initial", 7,
                  SortKey{1, 0.0, "дом\"\\\n\x01", "d", "e"}};
}

TEST(Cursors, AreTheCompactJsonOfTheRecord) {
    EXPECT_EQ(cursor_to_json(sample()),
              "{\"query_hash\":\"" + std::string(64, 'a') +
                  "\",\"catalog_revision\":3,\"generation\":\"initial\",\"index_revision\":7,"
                  "\"last\":{\"class\":1,\"score\":0.0,\"form\":\"дом\\\"\\\\\\n\\u0001\","
                  "\"dictionary_id\":\"d\",\"entry_id\":\"e\"}}");
    // The comparison is exact, so the writer has to print enough digits for a double to be read
    // back unchanged.
    for (const double score : {-7.25, 3.0, -1e-9, 1e300}) {
        Cursor c = sample();
        c.last.score = score;
        auto back = decode_search_cursor(cursor_to_json(c));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c);
    }
}

TEST(Cursors, DecodeOnlyWellFormedRecords) {
    const std::string good = cursor_to_json(sample());
    // `from` has to occur in the sample, since replacing at npos throws; just its first occurrence
    // changes.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        std::string text;
        const char* message;  // nullptr: decodes
    };
    const char* bad = "Некорректная страница поиска";
    // White space around the record is accepted, a second JSON value after it is not. The class
    // has to be an integer, so 2.0 is refused, while the score takes 3 as well as 0.0. Revisions
    // cover the full unsigned 64-bit range. A missing or repeated known member is refused, and an
    // unknown one is skipped even when it holds nested values.
    const std::vector<Case> cases = {
        {good + "\n", nullptr},
        {" \t\r\n" + good + " ", nullptr},
        {good + " {}", bad},
        {replaced("\"class\":1", "\"class\":2.0"), bad},
        {replaced("\"score\":0.0", "\"score\":3"), nullptr},
        {replaced("\"score\":0.0", "\"score\":null"), bad},
        // The JSON reader already refuses a number beyond the doubles.
        {replaced("\"score\":0.0", "\"score\":1e400"), bad},
        {replaced("\"catalog_revision\":3", "\"catalog_revision\":-3"), bad},
        {replaced("\"catalog_revision\":3", "\"catalog_revision\":18446744073709551615"), nullptr},
        {replaced(",\"generation\":\"initial\"", ""), bad},
        {replaced("\"generation\":\"initial\"", "\"generation\":\"initial\",\"generation\":\"x\""),
         bad},
        {replaced("\"generation\":\"initial\"", "\"generation\":\"initial\",\"other\":[1,{}]"),
         nullptr},
        {replaced("\"entry_id\":\"e\"", "\"entry_id\":5"), bad},
        {"not json", bad},
        {"", bad},
    };
    for (const auto& c : cases) {
        auto r = decode_search_cursor(c.text);
        if (c.message == nullptr) {
            EXPECT_TRUE(r) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().code, model::code::invalid_cursor);
            EXPECT_EQ(r.error().message, c.message) << c.text;
        }
    }
    // An integer score is accepted above; this checks that its value also arrives as a double.
    auto three = decode_search_cursor(replaced("\"score\":0.0", "\"score\":3"));
    ASSERT_TRUE(three);
    EXPECT_EQ(three->last.score, 3.0);
}

TEST(Cursors, AreRefusedOnlyAbove8192Bytes) {
    Cursor c = sample();
    c.last.form.clear();
    // With the form empty this is the size of everything else. Since 'x' needs no escape, adding
    // kMaxCursorBytes - base of them fills the cursor to the limit exactly, and one more goes over
    // it.
    const std::size_t base = cursor_to_json(c).size();
    c.last.form = std::string(kMaxCursorBytes - base, 'x');
    const std::string exact = cursor_to_json(c);
    ASSERT_EQ(exact.size(), 8192u);
    EXPECT_TRUE(decode_search_cursor(exact));
    c.last.form.push_back('x');
    auto over = decode_search_cursor(cursor_to_json(c));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "Некорректная страница поиска");
}

// The largest cursor the engine can write: every bounded member at its bound, every byte of the
// texts a control character that the writer escapes six times over.
TEST(Cursors, TheLargestCursorTheEngineWritesIsAccepted) {
    Cursor c;
    c.query_hash = std::string(64, 'f');
    c.catalog_revision = UINT64_MAX;
    c.generation = std::string(36, 'g');
    c.index_revision = UINT64_MAX;
    // Extremes in length as well as value: INT64_MIN takes 20 characters with its sign, and the
    // score below needs 17 significant digits and a three-digit exponent.
    c.last.class_ = INT64_MIN;
    c.last.score = -1.7976931348623157e308;
    c.last.form = std::string(kIndexedFormMaxBytes, '\x01');
    c.last.dictionary_id = std::string(128, 'd');
    c.last.entry_id = std::string(kIndexedEntryIdMaxBytes, '\x01');
    const std::string text = cursor_to_json(c);
    // The limits on forms and entry ids are constants of their own. Raising one of them without
    // kMaxCursorBytes could let the engine write cursors that its own decoder refuses; this line
    // catches that.
    EXPECT_LE(text.size(), kMaxCursorBytes);
    auto back = decode_search_cursor(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
}

}  // namespace
}  // namespace wordmere::search
