/*
 * Feeds JSON lines to ImportRecordV1 and checks which are read, what record each yields and which
 * are refused. Most entry lines are built from one shared run of fields, which entry_body closes
 * into an object after optional extra members. The read helper reports a refusal as a test failure
 * and still returns a record, while readable reduces the outcome to a bool. The cases vary the
 * outer form, member order, repeated keys, number spelling, nesting depth and whole against
 * byte-by-byte input. The last test builds path fingerprints in memory and decodes them.
 */
#include <gtest/gtest.h>

#include "wordmere/contracts/wire/records.hpp"

namespace wordmere::contracts::wire {
namespace {

// Braces are left off, and there is no trailing comma, so that tests can add members in front of
// these fields or after them.
constexpr std::string_view kEntryFields =
    R"("source_id":"s1","source_name":"a.dsl","source_line":3,"raw_headwords":["кот"],)"
    R"("headwords":[{"text":"кот","search_form":"кот","kind":"primary"}],"display_headword":"кот",)"
    R"("html":"<p>x</p>","zones":[{"kind":"definition","text":"животное"}],"links":[],)"
    R"("resource_keys":[],"source_fingerprint":"f")";

// The extra text goes directly before the first shared field, so a non-empty value has to end with
// a comma. Passing "html":"y", for example, gives an object that holds html twice.
std::string entry_body(std::string_view extra = "") {
    return "{" + std::string(extra) + std::string(kEntryFields) + "}";
}

// A refused line is recorded as a failure with its error text, and a default progress record is
// returned in its place. A caller that then asks std::get for another kind gets
// std::bad_variant_access.
ImportRecordV1 read(std::string_view line) {
    auto r = ImportRecordV1::from_json_str(line);
    EXPECT_TRUE(r.has_value()) << line << "\n" << (r ? "" : r.error().text());
    return r.value_or(ImportRecordV1{SourceProgressRecord{}});
}

bool readable(std::string_view line) {
    return ImportRecordV1::from_json_str(line).has_value();
}

TEST(ImportRecord, EntryBodyHoldsTheEntryAndItsProgress) {
    const auto r = read(R"({"type":"entry","body":)" + entry_body() + "}");
    const auto& e = std::get<EntryRecord>(r.record);
    EXPECT_EQ(e.entry.source_id, "s1");
    EXPECT_EQ(e.entry.headwords.at(0).text, "кот");
    EXPECT_FALSE(e.entry.parent_source_id.has_value());
    EXPECT_FALSE(e.package_progress.has_value());

    // The three bodies put the progress first, put it last in array form beside unknown members
    // named type and entry, and swap its members with the unit given as a one-key object. All of
    // them mean 5 of 10 entries.
    for (const std::string& body :
         {entry_body(R"("package_progress":{"completed":5,"total":10,"unit":"entries"},)"),
          "{" + std::string(kEntryFields) +
              R"(,"package_progress":[5,10,"entries"],"type":"x","entry":1})",
          entry_body(R"("package_progress":{"total":10,"completed":5,"unit":{"entries":{}}},)")}) {
        // With body ahead of type, the reader meets the content before it knows the record kind.
        // Three bodies in three outer forms make nine lines that must agree.
        for (const std::string& line :
             {R"({"type":"entry","body":)" + body + "}",
              R"({"body":)" + body + R"(,"type":"entry"})", R"(["entry",)" + body + "]"}) {
            const auto rec = read(line);
            const auto& progress = std::get<EntryRecord>(rec.record).package_progress;
            ASSERT_TRUE(progress.has_value()) << line;
            EXPECT_EQ(*progress, (PackageProgressV1{5, 10, PackageProgressUnit::entries}));
            // Comparing with the plain entry shows that neither the progress nor the unknown body
            // members change the entry itself.
            EXPECT_EQ(std::get<EntryRecord>(rec.record).entry, e.entry);
        }
    }
    // An explicit null gives the same empty optional as leaving the member out.
    EXPECT_FALSE(std::get<EntryRecord>(read(R"({"type":"entry","body":)" +
                                            entry_body(R"("package_progress":null,)") + "}")
                                           .record)
                     .package_progress.has_value());
}

TEST(ImportRecord, RefusesMalformedLines) {
    // This body is valid by itself, so a case that uses it must be refused for what surrounds it.
    const std::string e = entry_body();
    const std::string twelve = R"(["s1",null,"a.dsl",3,[],[],"d","h",[],[],[],"f"])";
    // Counts must be written as plain unsigned 64-bit integers: -1, 1.0, 1e3 and
    // 18446744073709551616, which is one above the maximum, are all refused. A repeated known
    // member is refused even when both values are equal, whether type comes before body or after
    // it. Metadata needs a source_encoding that is present and not null. Anything other than
    // whitespace after the closing bracket also refuses the line.
    const std::string cases[] = {
        R"({"type":"entry","body":)" + twelve + "}",  // an entry body is object-only
        R"({"type":"entry","body":null})",
        R"({"type":"entry","body":)" + entry_body(R"("html":"y",)") + "}",
        R"({"type":"entry","body":)" +
            entry_body(R"("package_progress":null,"package_progress":null,)") + "}",
        R"({"type":"entry","body":{"source_id":"s"}})",
        R"({"type":"entry","body":)" + entry_body(R"("source_line":null,)") + "}",
        R"({"type":"Entry","body":)" + e + "}",
        R"({"type":"metadata"})",
        R"({})",
        R"({"body":{}})",
        R"({"type":"entry","type":"entry","body":)" + e + "}",
        R"({"type":"entry","body":)" + e + R"(,"body":)" + e + "}",
        R"({"body":)" + e + R"(,"body":)" + e + R"(,"type":"entry"})",
        R"(["source_progress"])",
        R"(["source_progress",{"completed":1,"total":4},1])",
        R"([{"source_progress":null},{"completed":1,"total":4}])",
        R"({"type":"source_progress","body":[1,4]})",
        R"({"type":"source_progress","body":{"completed":1}})",
        R"({"type":"resource","body":["k",["r1",1,"d","1","resource"]]})",
        R"({"type":"metadata","body":{"title":"t","description":"","index_language":"ru","contents_language":"ru"}})",
        R"({"type":"metadata","body":{"title":"t","description":"","index_language":"ru","contents_language":"ru","source_encoding":null}})",
        R"({"type":"diagnostic","body":["c","m",null]})",
        R"({"type":"diagnostic","body":{"code":"c","message":"m","source_line":3.0}})",
        R"({"type":"prepared_sources","body":{}})",
        R"({"type":"prepared_sources","body":null})",
        R"({"type":"prepared_sources","body":[{"path":"/plain","sha256":"x","bytes":1}]})",
        R"({"type":"prepared_sources","body":[[["unix_bytes","YQ=="],"x"]]})",
        R"({"type":"source_progress","body":{"completed":-1,"total":4}})",
        R"({"type":"source_progress","body":{"completed":1.0,"total":4}})",
        R"({"type":"source_progress","body":{"completed":1e3,"total":4}})",
        R"({"type":"source_progress","body":{"completed":18446744073709551616,"total":4}})",
        R"({"type":"source_progress","body":{"completed":1,"total":4}} {})",
        R"({"type":0,"body":{"completed":1,"total":4}})",
        R"(["source_progress",{"completed":1,"total":4}]])",
        "",
    };
    for (const auto& line : cases)
        EXPECT_FALSE(readable(line)) << line;
}

TEST(ImportRecord, UnitForms) {
    using U = std::optional<PackageProgressUnit>;
    // The two optional layers keep two outcomes apart. An empty outer value means that the line
    // was refused; an outer value holding an empty inner one means that the line was read and its
    // unit was null.
    auto unit_of = [](std::string_view unit) -> std::optional<U> {
        const auto line =
            R"({"type":"entry","body":)" +
            entry_body(std::string(R"("package_progress":{"completed":1,"total":2,"unit":)") +
                       std::string(unit) + "},") +
            "}";
        auto r = ImportRecordV1::from_json_str(line);
        if (!r) return std::nullopt;
        // The line built above supplies a progress object each time, so package_progress holds a
        // value once the line has been read.
        return std::get<EntryRecord>(r->record).package_progress->unit;
    };
    // U() is wrapped on purpose: the outer optional is filled and the inner one is empty. A bare
    // std::nullopt would stand for a refused line instead.
    EXPECT_EQ(unit_of("null"), std::optional<U>(U()));
    EXPECT_EQ(unit_of(R"({"bytes":null})"), std::optional<U>(PackageProgressUnit::bytes));
    EXPECT_EQ(unit_of(R"({"bytes":{}})"), std::optional<U>(PackageProgressUnit::bytes));
    // An object must have exactly one key with an empty payload, so no key, two keys and a payload
    // of 1 all fail. Names are case-sensitive, and a numeric index is not accepted here.
    for (const char* bad : {"{}", R"({"bytes":null,"entries":null})", R"({"bytes":1})",
                            R"("Bytes")", R"("pages")", "0"}) {
        EXPECT_FALSE(unit_of(bad).has_value()) << bad;
    }
}

TEST(ImportRecord, OtherKinds) {
    // Unlike an entry, metadata may come as an array, with its five values in field order.
    const auto m = read(R"({"type":"metadata","body":["T","","ru","en","cp1251"]})");
    EXPECT_EQ(std::get<model::DictionaryMetadata>(m.record).source_encoding, "cp1251");

    // The type may also be a one-key object with a null payload. The unknown member x is skipped,
    // and a null source_line becomes an empty optional.
    const auto d = read(
        R"({"type":{"diagnostic":null},"body":{"code":"c","message":"m","source_line":null,"x":1}})");
    EXPECT_FALSE(std::get<model::ImportDiagnostic>(d.record).source_line.has_value());

    const auto r = read(
        R"({"body":{"key":"img.png","artifact":["r1",3,"x","9","records"]},"type":"resource"})");
    EXPECT_EQ(std::get<ResourceRecord>(r.record).artifact.type,
              "records");  // refused when delivered
    // A repeated field inside the nested artifact is refused in both member orders, so a body that
    // arrives before its type is not checked more loosely.
    EXPECT_FALSE(readable(
        R"({"body":{"key":"k","artifact":{"path":"r","bytes":1,"sha256":"a","sha256":"a","ordinal":"1","type":"resource"}},"type":"resource"})"));
    EXPECT_FALSE(readable(
        R"({"type":"resource","body":{"key":"k","artifact":{"path":"r","bytes":1,"sha256":"a","sha256":"a","ordinal":"1","type":"resource"}}})"));

    // One source is an object and the other an array, each with its path in the matching form. The
    // first byte count is the largest 64-bit value, which must not pass through a floating-point
    // number on the way.
    const auto p = read(
        R"({"type":"prepared_sources","body":[)"
        R"({"path":{"encoding":"unix_bytes","value":"L3RtcC9h"},"sha256":"s","bytes":18446744073709551615},)"
        R"([["windows_utf16","YQA="],"t",0]]})");
    const auto& sources = std::get<PreparedSourcesRecord>(p.record).sources;
    // This has to stop the test on a mismatch, because the next lines index both elements.
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].bytes, UINT64_MAX);
    EXPECT_EQ(sources[1].path.encoding, NativePathEncoding::windows_utf16);
    EXPECT_TRUE(
        std::get<PreparedSourcesRecord>(read(R"({"type":"prepared_sources","body":[]})").record)
            .sources.empty());

    // Reading does not compare the two counts: completed 7 with total 4 is kept as it stands.
    // Trailing spaces and tabs are allowed.
    const auto s = read("[\"source_progress\",{\"completed\":7,\"total\":4,\"x\":[]}] \t");
    EXPECT_EQ(std::get<SourceProgressRecord>(s.record), (SourceProgressRecord{7, 4}));
    EXPECT_EQ(
        read(R"({"body":{"completed":7,"total":4},"type":"source_progress","extra":{"a":[]}})"), s);
}

TEST(ImportRecord, NestingLimit) {
    // The count of arrays is levels minus 2, so 127 gives 125 arrays and 128 gives 126. Arguments
    // below 2 would turn into a huge size. The arrays sit under an unknown member, which shows
    // that skipped values count towards the limit too.
    auto with_depth = [](int levels) {
        // The record's object is level 1, the body level 2, each array below one more.
        return R"({"type":"diagnostic","body":{"code":"c","message":"m","x":)" +
               std::string(static_cast<std::size_t>(levels - 2), '[') +
               std::string(static_cast<std::size_t>(levels - 2), ']') + "}}";
    };
    EXPECT_TRUE(readable(with_depth(127)));
    EXPECT_FALSE(readable(with_depth(128)));
}

// A line held whole takes a direct reading of the common entry record; streamed, the general one
// reads it. Both must give the same record, or the same failure at the same place.
TEST(ImportRecord, EntryLineWholeOrStreamedReadsTheSame) {
    const std::string fields(kEntryFields);
    const std::string lines[] = {
        R"({"type":"entry","body":)" + entry_body() + "}",
        R"({"type":"entry","body":)" +
            entry_body(R"("package_progress":{"completed":5,"total":10,"unit":"entries"},)") + "}",
        R"({"type":"entry","body":)" + entry_body(R"("package_progress":null,"extra":[{}],)") +
            "} \t",
        R"({"type":"entr\u0079","body":)" + entry_body(R"("parent_source_id":"p",)") + "}",
        R"({"body":)" + entry_body() + R"(,"type":"entry"})",
        R"({"type":"entry","body":)" + entry_body() + R"(,"more":1})",
        R"({"type":"entry","body":)" + entry_body() + R"(,"type":"entry"})",
        R"(["entry",)" + entry_body() + "]",
        // Variant indexes are accepted only once the body is buffered.
        R"({"type":"entry","body":{"source_id":"s","source_name":"n","source_line":1,)"
        R"("raw_headwords":[],"headwords":[{"text":"t","search_form":"t","kind":1}],)"
        R"("display_headword":"t","html":"","zones":[],"links":[],"resource_keys":[],)"
        R"("source_fingerprint":"f"}})",
        // Refused.
        R"({"type":"entry","body":)" + entry_body(R"("source_id":"again",)") + "}",
        R"({"type":"entry","body":)" + entry_body(R"("package_progress":1,)") + "}",
        R"({"type":"entry","body":)" +
            entry_body(R"("package_progress":{"completed":1,"total":2},"package_progress":null,)") +
            "}",
        R"({"type":"entry","body":{"source_id":"s"}})",
        R"({"type":"entry","body":[]})",
        R"({"type":"entry","body":)" + entry_body() + "} x",
        R"({"type":"entry","body":)" + entry_body() + "",
        "{\"type\":\"entry\",\n\"body\":{" + fields + ",\"source_line\":-1}}",
        "{\"type\":\"entry\",\"body\":{" + fields.substr(0, fields.size() - 4) + "\"\\ud800\"}}",
    };
    for (const auto& line : lines) {
        const auto whole = ImportRecordV1::from_json_str(line);
        // The callback captures this position by reference and hands out one byte per call, then 0
        // for the end. Every token, escape and multi-byte letter is therefore split across chunks.
        std::size_t at = 0;
        const auto streamed =
            ImportRecordV1::from_chunks([&](char* buf, std::size_t) -> std::ptrdiff_t {
                if (at == line.size()) return 0;
                buf[0] = line[at++];
                return 1;
            });
        // Both results must agree on success before the code below reads a value or an error from
        // each of them.
        ASSERT_EQ(whole.has_value(), streamed.has_value()) << line;
        if (whole) {
            EXPECT_EQ(*whole, *streamed) << line;
        } else {
            EXPECT_EQ(whole.error(), streamed.error()) << line;
        }
    }
}

TEST(PreparedSources, DecodeEveryPathOrFailOnTheFirst) {
    // The second path ends in byte 0xff, which is not valid UTF-8. It must come back unchanged, so
    // paths have to be carried as bytes and not as text.
    std::vector<WireFingerprintV1> sources = {
        {NativePathV1::from_path("/tmp/a"), "s1", 1},
        {NativePathV1::from_path("/tmp/\xff"), "s2", 2},
    };
    const auto decoded = decode_prepared_sources(sources);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->at(1).path.native(), "/tmp/\xff");
    EXPECT_EQ(decoded->at(1).sha256, "s2");
    // The first two sources still decode, yet the one bad path fails the whole call and no partial
    // list comes back.
    sources.push_back({NativePathV1{NativePathEncoding::unix_bytes, "not base64!"}, "s3", 3});
    EXPECT_EQ(decode_prepared_sources(sources).error().code, model::code::invalid_native_path);
}

}  // namespace
}  // namespace wordmere::contracts::wire
