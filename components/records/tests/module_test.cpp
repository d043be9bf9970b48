/*
 * Checks how module references are ordered and collected into sets, how manifest member names map
 * to indexes, and how lists of module records are read from JSON text. The ordering tests build
 * references through one helper that varies only id and version, while the reading tests compare
 * exact error messages.
 */
#include "wordmere/records/module.hpp"
#include "test_support.hpp"
#include "wordmere/records/backup.hpp"

namespace wordmere::records {
namespace {

// The version is dereferenced unchecked, so callers must pass one that parses. Target and hash are
// fixed so that they can't decide a comparison.
contracts::ModuleRef ref(std::string id, std::string version) {
    return contracts::ModuleRef{std::move(id), *contracts::Version::parse(version),
                                "x86_64-unknown-linux-gnu", std::string(64, 'a')};
}

TEST(ModuleRefOrder, VersionsBuildMetadataAndSets) {
    const auto lt = [](std::string a, std::string b) {
        return compare_module_refs(ref("a.b", a), ref("a.b", b)) < 0;
    };
    // A prerelease sorts below its release, numeric parts compare as numbers (2 before 10), and a
    // numeric part sorts below a word.
    EXPECT_TRUE(lt("1.0.0-alpha", "1.0.0"));
    EXPECT_TRUE(lt("1.0.0-2", "1.0.0-10"));
    EXPECT_TRUE(lt("1.0.0-10", "1.0.0-alpha"));
    // Build metadata takes part in the order: 0, then 00, then 1, and no metadata comes before
    // some.
    EXPECT_TRUE(lt("1.0.0+0", "1.0.0+00"));
    EXPECT_TRUE(lt("1.0.0+00", "1.0.0+1"));
    EXPECT_TRUE(lt("1.0.0+a", "1.0.0+b"));
    EXPECT_TRUE(lt("1.0.0", "1.0.0+a"));
    EXPECT_NE(ref("a.b", "1.0.0+a"), ref("a.b", "1.0.0+b"));
    // The id decides before the version, so a.b at 2.0.0 still precedes a.bc at 1.0.0.
    EXPECT_TRUE(compare_module_refs(ref("a.b", "2.0.0"), ref("a.bc", "1.0.0")) < 0);
    EXPECT_TRUE(compare_module_refs(ref("a.b", "1.0.0"), ref("a.b", "1.0.0")) == 0);

    const std::vector<contracts::ModuleRef> refs = {ref("z.z", "1.0.0"), ref("a.b", "1.0.0"),
                                                    ref("z.z", "1.0.0"), ref("z.z", "1.0.0")};
    // The three equal z.z references collapse into one, leaving two in sorted order.
    const auto set = sorted_set_from_iter(refs);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.begin()->id, "a.b");
    EXPECT_TRUE(sorted_set_from_iter(std::vector<contracts::ModuleRef>{}).empty());
}

TEST(ManifestReader, MemberNames) {
    EXPECT_EQ(manifest_json_field("manifest_version"), 0u);
    EXPECT_EQ(manifest_json_field("source_filters"), 10u);
    EXPECT_EQ(manifest_json_field("provenance"), 13u);
    // Names match by exact case; an unknown one gives 14, one past the index of provenance.
    EXPECT_EQ(manifest_json_field("Provenance"), 14u);
}

}  // namespace
}  // namespace wordmere::records

namespace wordmere::records {
namespace {

TEST(ModuleListsFromText, FirstBadElementEndsTheRead) {
    const auto kind = json::from_text<contracts::ModuleKind>(R"("UI")");
    ASSERT_FALSE(kind.has_value());
    EXPECT_EQ(kind.error().message, "unknown variant `UI`, expected `ui` or `worker`");

    // The first element is complete, but the second lacks bytes, so the whole list fails instead
    // of returning one file.
    const auto files = json::from_text<std::vector<contracts::ModuleFile>>(
        R"([{"path":"a.js","bytes":1,"sha256":"s","executable":false},{"path":"b"}])");
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().message, "missing field `bytes`");
    EXPECT_TRUE(files.error().position.has_value());

    // One list may mix the array form and the object form of a reference.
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
