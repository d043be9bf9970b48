/*
 * Tests how article requests are read and how article answers are written. The reader tests feed
 * the same data as arrays and as objects and pin the exact error texts. The writer tests compare
 * two outputs: direct text, which keeps a fixed member order, and JSON values, whose members come
 * out in name order.
 */
#include "test_support.hpp"

namespace wordmere::records {
namespace {

using testing::read_failure;
using testing::read_ok;
using testing::text_of;
using testing::value_text_of;

// An array is read by position and an object by name, so the object below lists its members in
// another order and adds an unknown "x" that is ignored.
TEST(EntryRefReader, BothFormsAndFailures) {
    const EntryRef want{"d", "v", "e"};
    EXPECT_EQ(read_ok<EntryRef>(R"(["d","v","e"])"), want);
    EXPECT_EQ(
        read_ok<EntryRef>(R"({"entry_id":"e","dictionary_version":"v","dictionary_id":"d","x":1})"),
        want);
    // Too few and too many elements fail with different texts: the short array names the struct
    // and its three elements, the long one does not.
    EXPECT_EQ(read_failure<EntryRef>(R"(["d","v"])"),
              "invalid length 2, expected struct EntryRef with 3 elements");
    EXPECT_EQ(read_failure<EntryRef>(R"(["d","v","e","f"])"),
              "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(
        read_failure<EntryRef>(R"({"dictionary_id":"d","dictionary_version":"v","entry_id":7})"),
        "invalid type: integer `7`, expected a string");
    EXPECT_EQ(read_failure<EntryRef>(R"("d")"),
              R"(invalid type: string "d", expected struct EntryRef)");
}

TEST(LinkRequestReader, OriginInEitherForm) {
    // Both levels use the array form here: the inner array is the origin, the outer one the
    // request.
    const auto r = read_ok<LinkRequest>(R"([["d","v","e"],"l1"])");
    EXPECT_EQ(r.origin, (EntryRef{"d", "v", "e"}));
    EXPECT_EQ(r.link_id, "l1");
    EXPECT_EQ(
        read_ok<ExternalRequest>(
            R"({"origin":{"dictionary_id":"d","dictionary_version":"v","entry_id":"e"},"link_id":"x"})")
            .link_id,
        "x");
    EXPECT_EQ(read_failure<LinkRequest>(R"({"origin":"o","link_id":"x"})"),
              R"(invalid type: string "o", expected struct EntryRef)");
    // The length is counted at the outer level. The origin itself is complete with three elements,
    // but it is the only element of the request, hence "invalid length 1".
    EXPECT_EQ(read_failure<ExternalRequest>(R"([["d","v","e"]])"),
              "invalid length 1, expected struct ExternalRequest with 2 elements");
    EXPECT_EQ(read_failure<LinkRequest>(R"(5)"),
              "invalid type: integer `5`, expected struct LinkRequest");
}

// A missing parent is written as null, and empty lists and an empty stylesheet are written out
// too, so a reader of the text finds the same members each time. The version 1 comes from the
// view's default, as the test doesn't set it.
TEST(ArticleViewWriter, EmptyListsAndNullParent) {
    ArticleView view;
    view.entry = {"d", "v", "e"};
    view.lease_id = "L";
    view.headword = "дом";
    view.dictionary_title = "Т";
    view.html = "<p>x</p>";
    EXPECT_EQ(text_of(view),
              R"({"api_version":1,"entry":{"dictionary_id":"d","dictionary_version":"v",)"
              R"("entry_id":"e"},"lease_id":"L","parent":null,"headword":"дом",)"
              R"("dictionary_title":"Т","html":"<p>x</p>","stylesheet":"","links":[],)"
              R"("resources":[],"diagnostics":[]})");

    view.parent = EntryRef{"d", "v", "p"};
    view.links.push_back({"l1", LinkKind::external, "https://x", std::nullopt, "x"});
    view.resources.push_back({"r1", "a.png", "image/png", 10, "http://127.0.0.1:1/r1"});
    // From here on the JSON value is checked, not the text, so "dictionary" precedes "kind" and
    // "bytes" precedes "key".
    const auto v = json::to_value(view);
    EXPECT_EQ(v["parent"]["entry_id"], "p");
    EXPECT_EQ(
        v["links"][0].dump(),
        R"({"dictionary":null,"kind":"external","label":"x","link_id":"l1","target":"https://x"})");
    EXPECT_EQ(
        v["resources"][0].dump(),
        R"({"bytes":10,"key":"a.png","mime":"image/png","resource_id":"r1","uri":"http://127.0.0.1:1/r1"})");
}

// The status is not a member of the alternatives built here; the writer adds it according to which
// one the variant holds. Text puts it first, while the value sorts "entry" before "status".
TEST(LinkResolutionWriter, StatusFirstInTextNameOrderInValue) {
    const LinkResolution resolved = LinkResolved{{"d", "v", "e"}};
    EXPECT_EQ(
        text_of(resolved),
        R"({"status":"resolved","entry":{"dictionary_id":"d","dictionary_version":"v","entry_id":"e"}})");
    EXPECT_EQ(
        value_text_of(resolved),
        R"({"entry":{"dictionary_id":"d","dictionary_version":"v","entry_id":"e"},"status":"resolved"})");
    EXPECT_EQ(text_of(LinkResolution(LinkMissing{"дом"})),
              R"({"status":"missing","target":"дом"})");
    EXPECT_EQ(text_of(LinkResolution(LinkExternal{"https://a"})),
              R"({"status":"external","url":"https://a"})");
    // The ambiguous case nests a list of candidates, each with its own entry, and keeps the
    // truncated flag after that list.
    LinkAmbiguous amb;
    amb.candidates.push_back({{"d", "v", "e"}, "h", "T"});
    amb.truncated = true;
    EXPECT_EQ(text_of(LinkResolution(amb)),
              R"({"status":"ambiguous","candidates":[{"entry":{"dictionary_id":"d",)"
              R"("dictionary_version":"v","entry_id":"e"},"headword":"h","dictionary_title":"T"}],)"
              R"("truncated":true})");
}

}  // namespace
}  // namespace wordmere::records
