/*
 * Covers the requests and answers around module operations, the validation requests and the paging
 * of import formats. Request tests read JSON in object and array form and compare exact error
 * messages; answer tests compare the written text. The paging tests work on a generated list and
 * follow the cursor from one page to the next, so they depend on the generator's zero-padded IDs.
 */
#include "test_support.hpp"

namespace wordmere::records {
namespace {

using testing::read_failure;
using testing::read_ok;
using testing::text_of;
using testing::value_text_of;

TEST(ModuleRequests, PageRequestAndOperations) {
    // An empty object and an array of three nulls both give the default request. Two nulls are
    // refused below, since this array form needs all three places filled.
    EXPECT_EQ(read_ok<ModulePageRequest>("{}"), ModulePageRequest{});
    EXPECT_EQ(read_ok<ModulePageRequest>("[null,null,null]"), ModulePageRequest{});
    EXPECT_EQ(read_ok<ModulePageRequest>(R"({"include":"catalog"})").include,
              ModuleListKind::catalog);
    // A list kind may be given as a bare name or as an object with that name as its one member and
    // null as the value.
    EXPECT_EQ(read_ok<ModulePageRequest>(R"({"include":{"managed":null},"cursor":null})").include,
              ModuleListKind::managed);
    EXPECT_EQ(read_ok<StartOperation>(R"({"token":"t"})"), (StartOperation{"t", false}));
    // The second field falls back to false in the array form as well, so one element is enough
    // here.
    EXPECT_EQ(read_ok<StartOperation>(R"(["t"])"), (StartOperation{"t", false}));
    // The reader takes the addresses as plain strings and does not check their form, so text that
    // is no address gets through reading.
    EXPECT_EQ(read_ok<CatalogUrls>(R"({"url":"not an address","signature_url":"x"})").url,
              "not an address");

    const std::pair<std::string, const char*> failures[] = {
        {read_failure<ModulePageRequest>("[null,null]"),
         "invalid length 2, expected struct ModulePageRequest with 3 elements"},
        {read_failure<ModulePageRequest>(R"({"include":"Catalog"})"),
         "unknown variant `Catalog`, expected one of `installed`, `catalog`, `managed`"},
        {read_failure<ModulePageRequest>(R"({"module_id":"Xq.reader"})"),
         "invalid_module_id: Некорректный ID модуля"},
        {read_failure<ModulePageRequest>(R"({"cursor":5})"),
         "invalid type: integer `5`, expected a string"},
        {read_failure<StartOperation>(R"(["t",true,1])"),
         "invalid length 3, expected fewer elements in array"},
        {read_failure<CatalogUrls>(R"({"url":"u"})"), "missing field `signature_url`"},
    };
    for (const auto& [got, want] : failures)
        EXPECT_EQ(got, want);
}

TEST(ModuleRequests, PlanSource) {
    const auto version = read_ok<PlanSource>(R"({"kind":"version","request":{"module_id":"a.b"}})");
    const auto& v = std::get<PlanVersion>(version);
    EXPECT_FALSE(v.rollback);
    EXPECT_FALSE(v.request.version.has_value());
    EXPECT_FALSE(v.request.allow_prerelease);
    // The kind may follow the members it governs, so the reader cannot rely on seeing it first in
    // an object.
    EXPECT_FALSE(
        std::get<PlanDisable>(read_ok<PlanSource>(R"({"module_id":"a.b","kind":"disable"})"))
            .cascade);
    // In the array form the kind comes first and the fields of that kind follow in order.
    EXPECT_TRUE(std::get<PlanDisable>(read_ok<PlanSource>(R"(["disable","a.b",true])")).cascade);
    EXPECT_EQ(std::get<PlanRefresh>(read_ok<PlanSource>(R"(["refresh","a.b","2.0.0-rc.1"])"))
                  .version.to_string(),
              "2.0.0-rc.1");
    EXPECT_EQ(std::get<PlanDiscard>(read_ok<PlanSource>(R"(["discard","t"])")).token, "t");
    // The nested request may be an array too: module ID, version and prerelease flag. The last
    // true belongs to the outer plan and is the rollback.
    EXPECT_TRUE(std::get<PlanVersion>(read_ok<PlanSource>(R"(["version",["a.b",null,true],true])"))
                    .rollback);

    // Lengths in these messages do not count the kind: ["refresh","a.b"] is reported as length 1
    // of 2, and ["discard","t","x"] as length 2 of 1. An empty array has no kind at all and fails
    // as a missing field. IDs and versions are checked while reading, so "a_b.c" and "v1" fail
    // here.
    const std::pair<const char*, const char*> failures[] = {
        {R"({"kind":"remove","module_id":"a.b"})",
         "unknown variant `remove`, expected one of `version`, `disable`, `refresh`, `discard`"},
        {R"({"kind":1,"module_id":"a.b"})",
         "invalid type: integer `1`, expected variant identifier"},
        {R"({"module_id":"a.b","version":"1.0.0"})", "missing field `kind`"},
        {R"([])", "missing field `kind`"},
        {R"("version")",
         R"(invalid type: string "version", expected internally tagged enum PlanSource)"},
        {R"(["refresh","a.b"])",
         "invalid length 1, expected struct variant PlanSource::Refresh with 2 elements"},
        {R"(["discard","t","x"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"kind":"version","request":{"module_id":"a.b"},"rollback":"yes"})",
         R"(invalid type: string "yes", expected a boolean)"},
        {R"({"kind":"version","request":["a.b"]})",
         "invalid length 1, expected struct UpdateRequest with 3 elements"},
        {R"({"kind":"version"})", "missing field `request`"},
        {R"({"kind":"disable","module_id":"a_b.c"})", "invalid_module_id: Некорректный ID модуля"},
        {R"({"kind":"refresh","module_id":"a.b","version":"v1"})",
         "unexpected character 'v' while parsing major version number"},
    };
    for (const auto& [text, message] : failures)
        EXPECT_EQ(read_failure<PlanSource>(text), message) << text;
}

TEST(ModuleAnswers, ProgressReceiptSpaceAndMembers) {
    ModuleOperationProgress p{"op1", ModuleOperationState::rolling_back, 3, 10, 20, std::nullopt};
    EXPECT_EQ(text_of(p),
              R"({"operation_id":"op1","state":"rolling_back","revision":3,"completed_bytes":10,)"
              R"("total_bytes":20,"error":null})");
    EXPECT_EQ(text_of(ModuleOperationRef{"op1", 4}), R"({"operation_id":"op1","revision":4})");

    // The three field writers add a name and a value to an object that is already open, so the
    // caller must begin and end it. An absent update version is written as null, not left out.
    std::string out;
    json::Writer w(out);
    w.begin_object();
    write_provides_json_field(w, {"panel.reader"});
    write_update_version_json_field(w, std::nullopt);
    write_space_json_field(w, PlanSpace{1, 2, 3});
    w.end_object();
    EXPECT_EQ(out,
              R"({"provides":["panel.reader"],"update_version":null,"space":{"download_bytes":1,)"
              R"("unpacked_bytes":2,"total_bytes":3}})");
    EXPECT_EQ(
        value_text_of(ModuleSourceFilters{"xq.import.dsl", "1.0.0", {{"DSL", {"dsl"}, true}}}),
        R"({"filters":[{"extensions":["dsl"],"label":"DSL","primary":true}],)"
        R"("module_id":"xq.import.dsl","version":"1.0.0"})");
}

TEST(ValidationRequests, ReadThenRefused) {
    EXPECT_EQ(read_ok<ValidationReport>(R"({"report":null,"exit_code":-1})").exit_code, -1);
    // 2147483648 is 2^31, one more than an i32 can hold. Negative exit codes are allowed, as -1
    // above shows.
    EXPECT_EQ(read_failure<ValidationReport>(R"({"report":null,"exit_code":2147483648})"),
              "invalid value: integer `2147483648`, expected i32");
    // A null report counts as present, as the first check shows; only a report that is not there
    // at all gives this message.
    EXPECT_EQ(read_failure<ValidationReport>(R"({})"), "missing field `report`");
    EXPECT_EQ(read_failure<ValidationSource>(R"({"main":"m"})"), "missing field `attachments`");
    EXPECT_EQ(read_ok<ValidationCorePaths>(R"(["/a","/b"])").previous, "/b");
    EXPECT_EQ(read_failure<ValidationCorePaths>(R"({"candidate":5,"previous":"/b"})"),
              "invalid type: integer `5`, expected path string");
    // A NUL written as an escape in the JSON is decoded first and then refused as part of a path.
    // The message shows it as \0.
    EXPECT_EQ(
        read_failure<ValidationCorePaths>("{\"candidate\":\"/a\\u0000b\",\"previous\":\"/b\"}"),
        "invalid value: string \"/a\\0b\", expected path string");
}

// Makes n entries with IDs such as "m07.import". The leading zero makes byte order equal numeric
// order for up to 100 entries; without it "m10" would sort before "m2" and the page borders
// checked below would move.
std::vector<ModuleSourceFilters> importers(int n) {
    std::vector<ModuleSourceFilters> out;
    // Built in descending order: the pages must not depend on the order the host lists them in.
    for (int i = n - 1; i >= 0; --i) {
        const std::string id = std::string(i < 10 ? "m0" : "m") + std::to_string(i) + ".import";
        out.push_back({id, "1.0.0", {}});
    }
    return out;
}

TEST(ImportFormatsPaging, TwentyFiveAPageInByteOrder) {
    // The cursor is the last ID on the page, and the next page starts strictly after it. Of 30
    // entries, m00 to m24 fill the first page and m25 to m29 the second, which has no cursor.
    auto first = page_import_formats(importers(30), std::nullopt);
    ASSERT_EQ(first.items.size(), 25u);
    EXPECT_EQ(first.items.front().module_id, "m00.import");
    EXPECT_EQ(first.next, "m24.import");
    auto second = page_import_formats(importers(30), first.next);
    ASSERT_EQ(second.items.size(), 5u);
    EXPECT_EQ(second.items.front().module_id, "m25.import");
    EXPECT_FALSE(second.next.has_value());
    // Exactly 25 entries fill one page and give no cursor, so a full page does not lead to an
    // empty one.
    EXPECT_FALSE(page_import_formats(importers(25), std::nullopt).next.has_value());

    // Of m00 to m04 only m03 and m04 come after the cursor, well under the limit of 10.
    EXPECT_EQ(items_after_cursor_collect(importers(5), std::string("m02.import"), 10).size(), 2u);
    EXPECT_EQ(items_with_key_collect(importers(5), std::string("m01.import")).size(), 1u);
    // Without a key the selection keeps all entries, while a given key narrows the list to its
    // matches.
    EXPECT_EQ(selection_items_with_key_collect(importers(5), std::nullopt).size(), 5u);
    EXPECT_EQ(page_items_take(std::vector<int>{1, 2, 3}, 2), (std::vector<int>{1, 2}));
    // The keys are dropped and the order stays as given: "b" comes before "a" here, and sorting by
    // key would give 2, 1.
    const auto items = module_list_items_collect<std::string, int>({{"b", 1}, {"a", 2}});
    EXPECT_EQ(items, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace wordmere::records
