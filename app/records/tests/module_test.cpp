/*
 * Checks how module references, capability records and module lists are read from JSON, ordered
 * and written back, often down to the exact refusal text, so rewording a message breaks a test.
 * Single references go through a parsed value by way of read_ref, while capabilities and lists are
 * read straight from text. The ordering tests build their references with ref instead, with no
 * JSON involved.
 */
#include "wordmere/records/module.hpp"
#include "test_support.hpp"
#include "wordmere/records/backup.hpp"

namespace wordmere::records {
namespace {

using testing::failure_of;
using testing::parse;

// The parse result is dereferenced unchecked, so the version must be valid semver. Target and hash
// are fixed, which leaves id and version as the only differences between two refs.
contracts::ModuleRef ref(std::string id, std::string version) {
    return contracts::ModuleRef{std::move(id), *contracts::Version::parse(version),
                                "x86_64-unknown-linux-gnu", std::string(64, 'a')};
}

// A failed read returns false and leaves its message in the reader, from where it is moved into
// the error; the position is left empty here.
json::Read<contracts::ModuleRef> read_ref(std::string_view text) {
    const Json value = parse(text);
    json::ValueReader r(value);
    contracts::ModuleRef out;
    if (!ModuleRefCodec::read(r, out))
        return std::unexpected(json::ReadError{r.take_message(), {}});
    return out;
}

// The parts are pasted in without escaping, so a quote or backslash in either would change the
// JSON itself.
std::string ref_object(std::string_view id, std::string_view version) {
    return std::string(R"({"id":")") + std::string(id) + R"(","version":")" + std::string(version) +
           R"(","target":"t","archive_sha256":"s"})";
}

TEST(ModuleIdMember, AcceptedAndRefused) {
    // The last id is 2 + 126 = 128 characters long, the greatest length accepted here; one more is
    // refused below.
    for (const std::string& id : std::vector<std::string>{"a.b", "xq.fenowl.reader", "a-1.b2",
                                                          "a." + std::string(126, 'b')}) {
        EXPECT_TRUE(read_ref(ref_object(id, "1.0.0")).has_value()) << id;
    }
    // In turn: no dot, a capital, an underscore, an empty part at the start, the end and the
    // middle, a leading digit, and 129 characters.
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
    // The leading zero in build.07 is valid because semver forbids it only in numeric pre-release
    // identifiers and the three main numbers; it must survive reading and writing unchanged.
    const auto obj = read_ref(ref_object("a.b", "1.0.0-beta.2+build.07"));
    ASSERT_TRUE(obj.has_value());
    EXPECT_EQ(obj->version.to_string(), "1.0.0-beta.2+build.07");
    const auto arr = read_ref(R"(["a.b","1.0.0-beta.2+build.07","t","s"])");
    ASSERT_TRUE(arr.has_value());
    EXPECT_EQ(*arr, *obj);
    std::string text;
    json::Writer w(text);
    ModuleRefCodec::write(w, *obj);
    EXPECT_EQ(
        text,
        R"({"id":"a.b","version":"1.0.0-beta.2+build.07","target":"t","archive_sha256":"s"})");
    // The writer keeps the order id, version, target, hash, while the value form dumps its keys
    // sorted, so the same ref gives two different texts.
    EXPECT_EQ(
        ModuleRefCodec::to_value(*obj).dump(),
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

TEST(ModuleRefOrder, VersionsBuildMetadataAndSets) {
    const auto lt = [](std::string a, std::string b) {
        return compare_module_refs(ref("a.b", a), ref("a.b", b)) < 0;
    };
    // A pre-release sorts before its release; numeric identifiers compare as numbers, 2 before 10,
    // and come before alphabetic ones.
    EXPECT_TRUE(lt("1.0.0-alpha", "1.0.0"));
    EXPECT_TRUE(lt("1.0.0-2", "1.0.0-10"));
    EXPECT_TRUE(lt("1.0.0-10", "1.0.0-alpha"));
    // Semver precedence ignores build metadata, but this order must not: refs that differ only
    // there are unequal, so a comparison result of 0 would contradict the inequality checked
    // below.
    EXPECT_TRUE(lt("1.0.0+0", "1.0.0+00"));
    EXPECT_TRUE(lt("1.0.0+00", "1.0.0+1"));
    EXPECT_TRUE(lt("1.0.0+a", "1.0.0+b"));
    EXPECT_TRUE(lt("1.0.0", "1.0.0+a"));
    EXPECT_NE(ref("a.b", "1.0.0+a"), ref("a.b", "1.0.0+b"));
    // The id decides before the version, so a.b at 2.0.0 precedes a.bc at 1.0.0.
    EXPECT_TRUE(compare_module_refs(ref("a.b", "2.0.0"), ref("a.bc", "1.0.0")) < 0);
    EXPECT_TRUE(compare_module_refs(ref("a.b", "1.0.0"), ref("a.b", "1.0.0")) == 0);

    const std::vector<contracts::ModuleRef> refs = {ref("z.z", "1.0.0"), ref("a.b", "1.0.0"),
                                                    ref("z.z", "1.0.0"), ref("z.z", "1.0.0")};
    const auto set = sorted_set_from_iter(refs);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.begin()->id, "a.b");
    EXPECT_TRUE(sorted_set_from_iter(std::vector<contracts::ModuleRef>{}).empty());
}

TEST(ManifestReader, MemberNames) {
    EXPECT_EQ(manifest_json_field("manifest_version"), 0u);
    EXPECT_EQ(manifest_json_field("source_filters"), 10u);
    EXPECT_EQ(manifest_json_field("provenance"), 13u);
    // The match is case-sensitive: the capital makes this name unknown, which gives 14, one past
    // the index of provenance.
    EXPECT_EQ(manifest_json_field("Provenance"), 14u);
}

TEST(CoreCapabilitiesJson, ReadAndWrite) {
    const char* six = R"(["1.2.3","t",["1.0.0"],["1.0.0"],[1],[1])";
    // Six elements report length 7 as well. That fits the object case below, where an absent
    // export_contracts reads as empty: the seventh element may be missing, and the eighth is the
    // one refused.
    EXPECT_EQ(failure_of(core_capabilities_from_json(std::string(six) + "]")),
              "invalid length 7, expected struct CoreCapabilities with 8 elements");
    EXPECT_EQ(core_capabilities_from_json(std::string(six) + ",[1]]").error().message,
              "invalid length 7, expected struct CoreCapabilities with 8 elements");
    const auto eight = core_capabilities_from_json(std::string(six) + R"(,[],["b","a","b"]])");
    ASSERT_TRUE(eight.has_value()) << eight.error().text();
    EXPECT_EQ(eight->permissions, (std::set<std::string>{"a", "b"}));

    const auto obj = core_capabilities_from_json(
        R"({"core_version":"0.4.20","target":"t","host_apis":["1.0.0"],"ui_sdks":[],)"
        R"("worker_protocols":[1],"import_contracts":[1],"permissions":["b","a","b"],"x":{}})");
    ASSERT_TRUE(obj.has_value()) << obj.error().text();
    EXPECT_TRUE(obj->export_contracts.empty());
    EXPECT_EQ(core_capabilities_to_json_value(*obj)["permissions"].dump(), R"(["a","b"])");

    const auto own = contracts::CoreCapabilities::make("0.4.20", contracts::kCoreTarget);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(core_capabilities_to_json_value(*own).dump(),
              R"({"core_version":"0.4.20","export_contracts":[1],"host_apis":["1.0.0"],)"
              R"("import_contracts":[1],"permissions":["article.read","export.run",)"
              R"("export.write","import.emit","jobs.import","jobs.read","library.read",)"
              R"("library.write","package.read","source.read","source.select"],)"
              R"("target":"x86_64-unknown-linux-gnu","ui_sdks":["1.0.0"],"worker_protocols":[1]})");
    // The repeated member is reported as soon as it is met, before the absent target and the other
    // fields are.
    EXPECT_EQ(failure_of(core_capabilities_from_json(
                  R"({"core_version":"1.0.0","core_version":"1.0.0"})")),
              "duplicate field `core_version`");
}

}  // namespace
}  // namespace wordmere::records

namespace wordmere::records {
namespace {

TEST(ModuleListsFromText, FirstBadElementEndsTheRead) {
    const auto kind = json::from_text<contracts::ModuleKind>(R"("UI")");
    ASSERT_FALSE(kind.has_value());
    EXPECT_EQ(kind.error().message, "unknown variant `UI`, expected `ui` or `worker`");

    // One bad element fails the whole list, though the first file is complete. The second lacks
    // three members, and the message names the first of them, bytes.
    const auto files = json::from_text<std::vector<contracts::ModuleFile>>(
        R"([{"path":"a.js","bytes":1,"sha256":"s","executable":false},{"path":"b"}])");
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().message, "missing field `bytes`");
    EXPECT_TRUE(files.error().position.has_value());

    const auto refs =
        module_refs_from_json(R"([["a.b","1.0.0","t","s"],{"id":"a.c","version":"2.0.0",)"
                              R"("target":"t","archive_sha256":"s"}])");
    ASSERT_TRUE(refs.has_value()) << refs.error().text();
    EXPECT_EQ((*refs)[1].id, "a.c");
    EXPECT_EQ(module_refs_from_json(R"({"id":"a.b"})").error().message,
              "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace wordmere::records
