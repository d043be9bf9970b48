/*
 * Checks how the catalog contract types travel between JSON text, parsed JSON values and C++
 * objects. The shared builders nest one fixed document in another: a module reference goes into a
 * catalog entry, which goes into an update plan, so editing the innermost text shifts many
 * expectations at once. Many tests read such a text, write the object back and compare bytes, then
 * feed in altered text and pin the error message. The later tests run the same readers and writers
 * through the registry column wrapper, the row collectors and the strict catalog snapshot.
 */
#include <gtest/gtest.h>

#include "wordmere/contracts/catalog.hpp"

namespace wordmere::contracts {
namespace {

// Members stand in the order the writer emits them and without spaces, because the round-trip
// tests compare output with this text byte for byte. The digest ABC is accepted, so reading a
// reference does not check its length.
constexpr std::string_view kRef =
    R"({"id":"xq.fenowl.reader","version":"1.2.3-rc.1+build.7","target":"any","archive_sha256":"ABC"})";
constexpr std::string_view kManifest =
    R"({"manifest_version":1,"module_id":"xq.fenowl.reader","version":"1.2.3-rc.1+build.7","kind":"ui",)"
    R"("target":"any","requires":{"host_api":"^1","ui_sdk":"^1"},"dependencies":{},"provides":[],)"
    R"("permissions":[],"entrypoint":"payload/ui.js","files":[],)"
    R"("provenance":{"git_sha":"g","lockfiles":{},"toolchains":{},"sdk":"1.0.0"}})";

// The manifest repeats the id, version and target of the reference beside it. The plain http
// address is taken as it stands by the registry reader and by the strict snapshot reader alike.
std::string entry_text() {
    return std::string(R"({"module_ref":)") + std::string(kRef) + R"(,"manifest":)" +
           std::string(kManifest) + R"(,"archive_bytes":10,"url":"http://not-checked-here"})";
}

std::string plan_text() {
    return std::string(
               R"({"base_revision":3,"catalog_revision":9,"previous":{},"next":{"xq.fenowl.reader":)") +
           std::string(kRef) + R"(},"downloads":[)" + entry_text() +
           R"(],"reused":[],"download_bytes":10})";
}

// Changes the first match only. A pattern that is not found is recorded as a failure and the text
// comes back unaltered, since std::string::replace at npos would throw. EXPECT is used because the
// fatal ASSERT macros need a function that returns void.
std::string replace(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(ModuleRefJson, ReadsAndWritesBack) {
    const auto r = ModuleRef::from_json(kRef);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->version.to_string(), "1.2.3-rc.1+build.7");
    std::string out;
    r->to_json(out);
    EXPECT_EQ(out, kRef);
    EXPECT_EQ(
        ModuleRef::from_json(R"(["xq.fenowl.reader","1.2.3-rc.1+build.7","any","ABC"])").value(),
        *r);
    EXPECT_EQ(ModuleRef::from_json(R"(["xq.fenowl.reader","1.0.0","any"])").error().message,
              "invalid length 3, expected struct ModuleRef with 4 elements");
    EXPECT_FALSE(ModuleRef::from_json(replace(std::string(kRef), "1.2.3-rc.1+build.7", "1.2")));
    EXPECT_FALSE(ModuleRef::from_json(replace(std::string(kRef), "1.2.3-rc.1+build.7", "v1.2.3")));
    EXPECT_EQ(ModuleRef::from_json(replace(std::string(kRef), "xq.fenowl.reader", "Reader"))
                  .error()
                  .message,
              "invalid_module_id: Некорректный ID модуля");
}

// The failure message of a read, or "<ok>".
template <typename R>
std::string failure_of(const R& read) {
    return read.has_value() ? std::string("<ok>") : read.error().message;
}

json::Read<ModuleRef> read_ref(std::string_view text) {
    return ModuleRef::from_json_value(json::Value::parse(text));
}

// Both arguments are pasted in unescaped, so they must not contain quotes, backslashes or control
// characters.
std::string ref_object(std::string_view id, std::string_view version) {
    return std::string(R"({"id":")") + std::string(id) + R"(","version":")" + std::string(version) +
           R"(","target":"t","archive_sha256":"s"})";
}

TEST(ModuleIdMember, AcceptedAndRefused) {
    // The last id is 2 + 126 = 128 characters, the longest accepted; the refused list below ends
    // with one of 129. Digits and hyphens are fine inside a segment.
    for (const std::string& id : std::vector<std::string>{"a.b", "xq.fenowl.reader", "a-1.b2",
                                                          "a." + std::string(126, 'b')}) {
        EXPECT_TRUE(read_ref(ref_object(id, "1.0.0")).has_value()) << id;
    }
    // One rule is broken per id: no dot, an upper-case letter, an underscore, an empty segment at
    // the start, end or middle, a leading digit, and finally the length.
    for (const std::string& id :
         std::vector<std::string>{"reader", "A.b", "a_b.c", ".a.b", "a.b.", "a..b", "1a.b",
                                  "a." + std::string(127, 'b')}) {
        EXPECT_EQ(failure_of(read_ref(ref_object(id, "1.0.0"))),
                  "invalid_module_id: Некорректный ID модуля")
            << id;
    }
    EXPECT_EQ(
        failure_of(read_ref(R"({"id":5,"version":"1.0.0","target":"t","archive_sha256":"s"})")),
        "invalid type: integer `5`, expected a string");
}

TEST(ModuleRefCodec, FormsAndVersions) {
    // The zero in build.07 is legal because semver allows leading zeros in build metadata; in the
    // version core they are refused, as 01.0.0 shows below.
    const auto obj = read_ref(ref_object("a.b", "1.0.0-beta.2+build.07"));
    ASSERT_TRUE(obj.has_value());
    EXPECT_EQ(obj->version.to_string(), "1.0.0-beta.2+build.07");
    const auto arr = read_ref(R"(["a.b","1.0.0-beta.2+build.07","t","s"])");
    ASSERT_TRUE(arr.has_value());
    EXPECT_EQ(*arr, *obj);
    std::string text;
    json::Writer w(text);
    json::Codec<ModuleRef>::write(w, *obj);
    EXPECT_EQ(
        text,
        R"({"id":"a.b","version":"1.0.0-beta.2+build.07","target":"t","archive_sha256":"s"})");
    // Keys come out alphabetically here since the value tree sorts them, while the writer above
    // keeps declared order; that is why the two expected texts differ.
    EXPECT_EQ(
        json::to_value(*obj).dump(),
        R"({"archive_sha256":"s","id":"a.b","target":"t","version":"1.0.0-beta.2+build.07"})");

    EXPECT_NE(failure_of(read_ref(ref_object("a.b", "1.0"))), "<ok>");
    EXPECT_NE(failure_of(read_ref(ref_object("a.b", "01.0.0"))).find("leading zero"),
              std::string::npos);
    EXPECT_EQ(failure_of(read_ref(R"({"id":"a.b","version":1,"target":"t","archive_sha256":"s"})")),
              "invalid type: integer `1`, expected semver version");
    EXPECT_EQ(failure_of(read_ref(R"(["a.b","1.0.0","t"])")),
              "invalid length 3, expected struct ModuleRef with 4 elements");
    EXPECT_EQ(failure_of(read_ref(R"(["a.b","1.0.0","t","s","x"])")),
              "invalid length 5, expected fewer elements in array");
    EXPECT_EQ(failure_of(read_ref(R"("a.b")")),
              R"(invalid type: string "a.b", expected struct ModuleRef)");
    EXPECT_EQ(failure_of(read_ref(R"({"id":"a.b","version":"1.0.0","target":"t"})")),
              "missing field `archive_sha256`");
}

TEST(CatalogEntryJson, RoundTripsThroughTheRegistryColumn) {
    const auto e = CatalogEntry::from_registry_json(entry_text());
    ASSERT_TRUE(e.has_value()) << e.error().text();
    std::string out;
    e->to_registry_json(out);
    EXPECT_EQ(out, entry_text());
    EXPECT_EQ(CatalogEntry::from_json_value(json::parse_value(entry_text()).value()).value(), *e);
}

TEST(UpdatePlanJson, RoundTripsAndIgnoresUnknownMembers) {
    const auto plan = UpdatePlan::from_json(plan_text());
    ASSERT_TRUE(plan.has_value()) << plan.error().text();
    std::string out;
    plan->to_json(out);
    EXPECT_EQ(out, plan_text());
    // The unknown member nests arrays and objects, so the reader has to skip a whole subtree and
    // still find reused right after it.
    const auto extra = UpdatePlan::from_json(
        replace(plan_text(), R"("reused":[])", R"("x":[{"a":[{}]}],"reused":[])"));
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(*extra, *plan);
}

TEST(UpdatePlanJson, RefusesMalformedPlans) {
    // With both reused and catalog_revision gone, the error names catalog_revision, the earlier in
    // declared order. A repeated next is refused rather than overwritten, and 1.0 is refused for a
    // u64 although its value is whole.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {replace(plan_text(), R"(,"reused":[])", ""), "missing field `reused`"},
        {replace(replace(plan_text(), R"(,"reused":[])", ""), R"("catalog_revision":9,)", ""),
         "missing field `catalog_revision`"},
        {replace(plan_text(), R"("previous":{},)", R"("previous":{},"next":{},)"),
         "duplicate field `next`"},
        {replace(plan_text(), R"("download_bytes":10)", R"("download_bytes":1.0)"),
         "invalid type: floating point `1.0`, expected u64"},
        {replace(plan_text(), R"("download_bytes":10)", R"("download_bytes":-1)"),
         "invalid value: integer `-1`, expected u64"},
        {replace(plan_text(), R"("download_bytes":10)", R"("download_bytes":"5")"),
         "invalid type: string \"5\", expected u64"},
        {"[1,2,{},{},[],[]]", "invalid length 6, expected struct UpdatePlan with 7 elements"},
    };
    for (const auto& c : cases) {
        const auto plan = UpdatePlan::from_json(c.text);
        ASSERT_FALSE(plan.has_value()) << c.text;
        EXPECT_EQ(plan.error().message, c.message) << c.text;
    }
    // The last element is 2^64 - 1, the largest u64. The next line has eight elements for seven
    // members and fails.
    EXPECT_TRUE(UpdatePlan::from_json(R"([1,2,{},{},[],[],18446744073709551615])").has_value());
    EXPECT_FALSE(UpdatePlan::from_json(R"([1,2,{},{},[],[],3,4])").has_value());
    std::string empty;
    UpdatePlan{}.to_json(empty);
    EXPECT_EQ(empty,
              R"({"base_revision":0,"catalog_revision":0,"previous":{},"next":{},"downloads":[],)"
              R"("reused":[],"download_bytes":0})");
}

TEST(ModuleSetJson, KeysAreModuleIdsInByteOrder) {
    // This reference is the first value under xq.z and is there to be overwritten: had it
    // survived, the id read below would be xq.b. Three names go in and two remain. An update plan,
    // by contrast, refuses a repeated member.
    const std::string ref_b = replace(std::string(kRef), "xq.fenowl.reader", "xq.b");
    const auto set =
        module_set_from_json(R"({"xq.z":)" + ref_b + R"(,"xq.a":)" + std::string(kRef) +
                             R"(,"xq.z":)" + std::string(kRef) + "}");
    ASSERT_TRUE(set.has_value()) << set.error().text();
    ASSERT_EQ(set->size(), 2u);
    // A name given twice keeps the later value; a name need not match its value's id.
    EXPECT_EQ(set->at("xq.z").id, "xq.fenowl.reader");
    std::string out;
    module_set_to_json(*set, out);
    EXPECT_EQ(out, R"({"xq.a":)" + std::string(kRef) + R"(,"xq.z":)" + std::string(kRef) + "}");
    EXPECT_EQ(module_set_from_json("{}").value(), ModuleSet{});
    // Each prefix leaves its object open; the loop adds a valid reference and the closing brace,
    // so the name alone can cause the failure. Names obey the same rule as ids.
    for (const char* bad : {R"({"Xq.a":)", R"({"nodot":)"}) {
        const auto r = module_set_from_json(bad + std::string(kRef) + "}");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "invalid_module_id: Некорректный ID модуля");
    }
    EXPECT_FALSE(module_set_from_json("[]").has_value());
}

TEST(OperationStateJson, NamesInQuotationMarks) {
    std::string out;
    module_operation_state_to_json(ModuleOperationState::rolled_back, out);
    EXPECT_EQ(out, "\"rolled_back\"");
    EXPECT_EQ(module_operation_state_from_json("\"rolled_back\"").value(),
              ModuleOperationState::rolled_back);
    // A state may also be an object with the name as its single key and null as the payload; the
    // payload 1 is refused below.
    EXPECT_EQ(module_operation_state_from_json(R"({"ready":null})").value(),
              ModuleOperationState::ready);
    EXPECT_FALSE(module_operation_state_from_json("rolled_back").has_value());
    EXPECT_FALSE(module_operation_state_from_json(R"({"ready":1})").has_value());
    EXPECT_EQ(module_operation_state_from_json("\"Ready\"").error().message,
              "unknown variant `Ready`, expected one of `planned`, `downloading`, `verified`, "
              "`staged`, `probing`, `prepared`, `committed`, `ready`, `failed`, `cancelled`, "
              "`rolling_back`, `rolled_back`");
    int finals = 0;
    // Casts the integers from 0 up to rolled_back, so it relies on that enumerator being the last
    // and on the values having no gaps. A state declared after it would escape the count, which
    // expects four final ones.
    for (int s = 0; s <= static_cast<int>(ModuleOperationState::rolled_back); ++s) {
        finals += is_final_state(static_cast<ModuleOperationState>(s)) ? 1 : 0;
    }
    EXPECT_EQ(finals, 4);
}

TEST(RegistryErrorJson, AlwaysWritesAllFiveMembers) {
    const auto e = app_error_from_registry_json(R"({"code":"c","message":"м","retryable":true})");
    ASSERT_TRUE(e.has_value()) << e.error().text();
    // An absent job_id and absent details are accepted and become an empty optional and a null
    // value; writing then spells both out as null.
    EXPECT_FALSE(e->job_id.has_value());
    EXPECT_TRUE(e->details.is_null());
    std::string out;
    app_error_to_registry_json(*e, out);
    EXPECT_EQ(out, R"({"code":"c","message":"м","retryable":true,"job_id":null,"details":null})");

    // Inside details the keys b, a come back as a, b, because nested values are sorted while the
    // five outer members keep their fixed order.
    const auto d = app_error_from_registry_json(
        R"({"code":"c","message":"m","retryable":false,"job_id":"j","details":{"b":1,"a":[2]}})");
    ASSERT_TRUE(d.has_value());
    out.clear();
    app_error_to_registry_json(*d, out);
    EXPECT_EQ(
        out,
        R"({"code":"c","message":"m","retryable":false,"job_id":"j","details":{"a":[2],"b":1}})");
    // By position, details may be left off the end, but job_id needs its place even when null, so
    // three elements fail. By name, retryable is required.
    EXPECT_TRUE(app_error_from_registry_json(R"(["c","m",false,null])").has_value());
    EXPECT_FALSE(app_error_from_registry_json(R"(["c","m",false])").has_value());
    EXPECT_FALSE(app_error_from_registry_json(R"({"code":"c","message":"m"})").has_value());
}

TEST(RegistryColumns, EveryColumnReadsBackWhatWasWritten) {
    const auto plan = UpdatePlan::from_json(plan_text()).value();
    std::string text;
    plan.to_json(text);
    // Whitespace after the document is tolerated. A trailing x instead gives the general
    // invalid_data error, not the parser's own message.
    EXPECT_EQ(read_registry_json_column(text + " \n", &UpdatePlan::from_json).value(), plan);
    const auto bad = read_registry_json_column(text + " x", &UpdatePlan::from_json);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().to_text(), "invalid_data: Некорректные данные пакета или API");

    std::string state;
    module_operation_state_to_json(ModuleOperationState::probing, state);
    EXPECT_EQ(read_registry_json_column(state, &module_operation_state_from_json).value(),
              ModuleOperationState::probing);

    auto error = model::AppError::make(model::code::module_download_failed, "Не удалось");
    error.details = json::Value{{"z", 1}, {"a", nullptr}};
    std::string error_text;
    app_error_to_registry_json(error, error_text);
    EXPECT_EQ(read_registry_json_column(error_text, &app_error_from_registry_json).value(), error);

    const auto entry = CatalogEntry::from_registry_json(entry_text()).value();
    std::string entry_json;
    entry.to_registry_json(entry_json);
    EXPECT_EQ(read_registry_json_column(entry_json, &CatalogEntry::from_registry_json).value(),
              entry);

    std::string set_text;
    module_set_to_json(plan.next, set_text);
    EXPECT_EQ(read_registry_json_column(set_text, &module_set_from_json).value(), plan.next);
}

TEST(RegistryRows, CollectorStopsAtTheFirstFailingRow) {
    MappedRows<CatalogEntry> rows;
    const auto entry = CatalogEntry::from_registry_json(entry_text()).value();
    rows.emplace_back(entry);
    rows.emplace_back(entry);
    // The good row after this failing one shows that the collector returns the row's error and not
    // a partial list of the valid rows.
    rows.emplace_back(std::unexpected(model::AppError::invalid_data()));
    rows.emplace_back(entry);
    const auto collected = collect_module_version_rows(std::move(rows));
    ASSERT_FALSE(collected.has_value());
    EXPECT_EQ(collected.error().code, model::code::invalid_data);
    // No rows is a success with an empty list, not an error.
    EXPECT_EQ(collect_pending_operation_rows({}).value().size(), 0u);
    MappedRows<StoredTrustDocument> docs;
    docs.emplace_back(StoredTrustDocument{"d1", "s1"});
    docs.emplace_back(StoredTrustDocument{"d2", "s2"});
    EXPECT_EQ(collect_trust_document_rows(std::move(docs)).value().at(1).bytes, "d2");
}

TEST(CatalogSnapshot, TakenFromTheStrictDocument) {
    const std::string doc = R"({"revision":7,"entries":[)" + entry_text() + "]}";
    const auto snapshot = ModuleCatalogSnapshot::from_strict_json(doc);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().to_text();
    EXPECT_EQ(snapshot->revision, 7u);
    ASSERT_EQ(snapshot->entries.size(), 1u);
    EXPECT_EQ(snapshot->entries[0], CatalogEntry::from_registry_json(entry_text()).value());
    EXPECT_EQ(ModuleCatalogSnapshot::from_json_value(json::parse_value(doc).value()).value(),
              *snapshot);
    // The two failures below have distinct messages: well-formed JSON of the wrong shape breaks
    // the contract, while a repeated key is reported together with bad syntax.
    EXPECT_EQ(
        ModuleCatalogSnapshot::from_strict_json(R"({"revision":7,"entries":{}})").error().to_text(),
        "module_json_invalid: JSON не соответствует контракту");
    EXPECT_EQ(ModuleCatalogSnapshot::from_strict_json(R"({"revision":7,"revision":8,"entries":[]})")
                  .error()
                  .to_text(),
              "module_json_invalid: Некорректный JSON или повторяющийся ключ");
}

}  // namespace
}  // namespace wordmere::contracts
