/*
 * Pins the JSON form of imported entries and their parts: the exact text written, the looser forms
 * accepted, and the exact message for each refusal. One sample entry exists both as text and as an
 * object, and most entry tests compare with it or cut and edit its text. The smaller records are
 * then checked for optional members, escapes, and reading from a reader's current position.
 */
#include "wordmere/model/entry.hpp"

#include <gtest/gtest.h>

namespace wordmere::model {
namespace {

// The exact output of the writer, with members in written order, no white space, and null for
// absent optional members. Tests below search this text and cut it at fixed offsets, so a change
// here must be carried through to them and to canonical().
const char* const kCanonical =
    R"({"source_id":"s1","parent_source_id":null,"source_name":"d.dsl","source_line":4,)"
    R"("raw_headwords":["Cat"],"headwords":[{"text":"Cat","search_form":"cat","kind":"primary"}],)"
    R"("display_headword":"Cat","html":"<b>cat</b>","zones":[{"kind":"definition","text":"a cat",)"
    R"("source_tag":null}],"links":[{"link_id":"l1","kind":"entry","target":"dog","dictionary":null,)"
    R"("label":"dog"}],"resource_keys":["cat.png"],"source_fingerprint":"fp"})";

// The object that kCanonical describes. parent_source_id is not set, which matches the null in the
// text.
ImportedEntry canonical() {
    ImportedEntry e;
    e.source_id = "s1";
    e.source_name = "d.dsl";
    e.source_line = 4;
    e.raw_headwords = {"Cat"};
    e.headwords = {{"Cat", "cat", HeadwordKind::primary}};
    e.display_headword = "Cat";
    e.html = "<b>cat</b>";
    e.zones = {{ZoneKind::definition, "a cat", std::nullopt}};
    e.links = {{"l1", LinkKind::entry, "dog", std::nullopt, "dog"}};
    e.resource_keys = {"cat.png"};
    e.source_fingerprint = "fp";
    return e;
}

TEST(ImportedEntry, WriterAndReaderAgree) {
    EXPECT_EQ(canonical().to_json(), kCanonical);
    EXPECT_EQ(*ImportedEntry::parse(kCanonical), canonical());
    // Any member order, white space and other members between them.
    const auto shuffled = ImportedEntry::parse(
        R"( { "x": {"deep":[[{"y":1}]]}, "source_fingerprint":"fp", "resource_keys":["cat.png"],
          "links":[{"label":"dog","target":"dog","kind":"entry","link_id":"l1"}],
          "zones":[{"text":"a cat","kind":"definition"}], "html":"<b>cat</b>", "x": 2,
          "display_headword":"Cat", "headwords":[["Cat","cat",{"primary":null}]],
          "raw_headwords":["Cat"], "source_line":4, "source_name":"d.dsl", "source_id":"s1" } )");
    ASSERT_TRUE(shuffled.has_value()) << shuffled.error().text();
    // The input also leaves out the three optional members, gives the headword as an array and its
    // kind as an object with a null value, and repeats the unknown member "x". None of this
    // changes the result.
    EXPECT_EQ(*shuffled, canonical());
    // The array form of twelve values.
    const auto array = ImportedEntry::parse(
        R"(["s1",null,"d.dsl",4,["Cat"],[["Cat","cat","primary"]],"Cat","<b>cat</b>",)"
        R"([["definition","a cat",null]],[["l1","entry","dog",null,"dog"]],["cat.png"],"fp"])");
    ASSERT_TRUE(array.has_value()) << array.error().text();
    EXPECT_EQ(*array, canonical());
}

// Each text must fail with exactly the given message, so the wording of the reader's errors is
// part of what is tested.
TEST(ImportedEntry, Refusals) {
    struct Case {
        std::string text;
        std::string message;
    };
    std::string without_zones = kCanonical;
    // The member is removed together with its trailing comma, so the text stays valid JSON and
    // only the missing field can be at fault.
    without_zones.replace(
        without_zones.find(R"("zones")"),
        std::string_view(R"("zones":[{"kind":"definition","text":"a cat","source_tag":null}],)")
            .size(),
        "");
    // Missing members are reported only after the object has been read, so {"source_line":-1}
    // fails on the number although eleven members are absent. Whole numbers written as 1.0 or 1e3
    // are refused, and 18446744073709551616, one above the u64 maximum, is reported as floating
    // point. Of the two cut texts, 18 characters end just after the first comma, and 40 end inside
    // the first null, at "nul".
    const Case cases[] = {
        {without_zones, "missing field `zones`"},
        {R"({"html":""})", "missing field `source_id`"},
        {R"({"source_id":"a","source_id":"a"})", "duplicate field `source_id`"},
        {R"({"parent_source_id":null,"parent_source_id":"p"})",
         "duplicate field `parent_source_id`"},
        {R"({"source_line":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"source_line":1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"source_line":1e3})", "invalid type: floating point `1000.0`, expected u64"},
        {R"({"source_line":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"headwords":[{"text":"a","search_form":"a","kind":"Primary"}]})",
         "unknown variant `Primary`, expected one of `primary`, `alternate`, `expanded`"},
        {R"({"headwords":[{"text":"a","search_form":"a","kind":" primary"}]})",
         "unknown variant ` primary`, expected one of `primary`, `alternate`, `expanded`"},
        {R"({"headwords":[{"text":"a","search_form":"a","kind":{"primary":1}}]})",
         "invalid type: integer `1`, expected unit"},
        {R"({"zones":[{"kind":"note","text":""}]})",
         "unknown variant `note`, expected one of `definition`, `translation`, `example`, "
         "`comment`, `other`"},
        {R"({"links":[{"link_id":"l","kind":"entry","target":"t","label":"x","dictionary":3}]})",
         "invalid type: integer `3`, expected a string"},
        {std::string(kCanonical) + "x", "trailing characters"},
        {std::string(kCanonical).substr(0, 18), "EOF while parsing an object"},
        {std::string(kCanonical).substr(0, 40), "expected ident"},
    };
    for (const auto& c : cases) {
        const auto r = ImportedEntry::parse(c.text);
        // An accepted text ends the test here, because there would be no error to read below; a
        // wrong message lets the remaining cases run.
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
    // White space after the value is accepted, unlike the "x" in the cases above.
    EXPECT_TRUE(ImportedEntry::parse(std::string(kCanonical) + " \r\n\t").has_value());
}

TEST(ImportedEntry, SourceLineRange) {
    // The two ends of the u64 range, 0 and 2^64 - 1.
    for (const char* line : {"0", "18446744073709551615"}) {
        std::string text = kCanonical;
        // The 15 characters replaced are "source_line" with its quotes, the colon and the digit 4.
        text.replace(text.find("\"source_line\":4"), 15, std::string("\"source_line\":") + line);
        const auto r = ImportedEntry::parse(text);
        ASSERT_TRUE(r.has_value()) << line;
        // Comparing as text shows that no digit was lost, as would happen if the number passed
        // through a double.
        EXPECT_EQ(std::to_string(r->source_line), line);
    }
}

// An absent optional member reads as no value but is written as null, so the output is longer than
// the input.
TEST(EntryRecords, OptionalMembersWrittenAsNull) {
    const auto zone = EntryZone::parse(R"({"kind":"example","text":"t"})");
    ASSERT_TRUE(zone.has_value());
    EXPECT_FALSE(zone->source_tag.has_value());
    EXPECT_EQ(zone->to_json(), R"({"kind":"example","text":"t","source_tag":null})");
    const auto link =
        EntryLink::parse(R"({"link_id":"1","kind":"external","target":"https://x","label":"x"})");
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(
        link->to_json(),
        R"({"link_id":"1","kind":"external","target":"https://x","dictionary":null,"label":"x"})");
    const auto d = ImportDiagnostic::parse(R"({"code":"bad_tag","message":"Плохой тег"})");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->to_json(),
              R"({"code":"bad_tag","message":"Плохой тег","source_name":null,"source_line":null})");
    // In the array form position decides the member, so optional ones need a null to hold their
    // place: four values are read, three are refused.
    EXPECT_EQ(ImportDiagnostic::parse(R"(["c","m",null,7])")->source_line, 7u);
    EXPECT_EQ(ImportDiagnostic::parse(R"(["c","m",null])").error().message,
              "invalid length 3, expected struct ImportDiagnostic with 4 elements");
    // The unknown member kind2 is skipped, even though its name begins like a known one.
    EXPECT_TRUE(Headword::parse(R"({"text":"a","search_form":"a","kind":"expanded","kind2":1})"));
    EXPECT_EQ(Headword::parse(R"(["a","a"])").error().message,
              "invalid length 2, expected struct Headword with 3 elements");
}

TEST(EntryRecords, TextsRoundTripWithTheListedEscapes) {
    ImportedEntry e = canonical();
    // The length counts bytes: nine single-byte characters up to the slash, two for Ж and one for
    // 0x7F make 12.
    e.html = std::string("q\"b\\s\nc\x01/Ж\x7f", 12);
    const auto text = e.to_json();
    // The quote, the backslash, the line feed and 0x01 are escaped; the slash, Ж and 0x7F are
    // written as they are. The expected text is in pieces because a raw string cannot express
    // \x7f.
    EXPECT_NE(text.find(R"("html":"q\"b\\s\nc\u0001/Ж)"
                        "\x7f"
                        R"(")"),
              std::string::npos)
        << text;
    EXPECT_EQ(*ImportedEntry::parse(text), e);
}

// to_json gives the word with JSON quotes, name without them.
TEST(EntryRecords, KindsAsColumnText) {
    EXPECT_EQ(to_json(ZoneKind::translation), "\"translation\"");
    EXPECT_EQ(to_json(HeadwordKind::expanded), "\"expanded\"");
    EXPECT_EQ(to_json(LinkKind::external), "\"external\"");
    EXPECT_EQ(name(ZoneKind::other), "other");
}

TEST(EntryRecords, ReadAtTheReadersPosition) {
    // from_json takes one value and leaves the reader after it; finish then accepts the two spaces
    // that remain.
    json::TextReader reader(R"(  {"code":"c","message":"m"}  )");
    const auto d = ImportDiagnostic::from_json(reader);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->code, "c");
    EXPECT_TRUE(reader.finish());
}

}  // namespace
}  // namespace wordmere::model
