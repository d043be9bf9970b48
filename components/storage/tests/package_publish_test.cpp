/*
 * Checks how a finished package gets from a staging folder to its place under the packages folder.
 * Each publishing test builds a sound package in a temporary folder and passes publish_package the
 * folder together with the manifest that closing it returned. The refusal tests spoil one thing
 * between those two steps, then compare the error and look at what is left on disk.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "wordmere/storage/package_publish.hpp"

#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/package_verify.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::storage {
namespace {

namespace fs = std::filesystem;
using testing::DirectPackage;
using testing::read_file;
using testing::sample_entry;
using testing::TempFolder;
using testing::write_file;

// A sound package of one entry and one resource, and that resource's id.
struct Built {
    fs::path folder;
    model::PackageManifest manifest;
    std::string resource;
};

// Closing the fixture yields the manifest, so the entry and the resource are added before it. The
// id doubles as the file name under resources.
Built build(const fs::path& folder) {
    DirectPackage p(folder);
    p.add_entry(sample_entry("a", "alpha"));
    const auto id = p.add_resource("a.png", "bytes");
    return {folder, p.close(), id};
}

// Opens the folder afresh, so the answer is about the files on disk; a package that can't be
// opened counts as not verified.
bool verifies(const fs::path& folder) {
    auto reader = PackageReader::open(folder);
    return reader && verify_package(*reader).has_value();
}

TEST(PackageDirs, PathsAndIdentifiers) {
    TempFolder dir;
    // The test makes neither root nor packages itself: packages_dir has to create both levels.
    const auto packages = packages_dir(dir / "root").value();
    EXPECT_EQ(packages, dir / "root" / "packages");
    EXPECT_TRUE(fs::is_directory(packages));
    // 128 characters is still accepted as a version, 129 below is not.
    EXPECT_EQ(package_version_dir(packages, "d", std::string(128, 'v')).value(),
              packages / "d" / std::string(128, 'v'));
    // An id with a dot is refused, and so is "..", which as a version would lead from packages/d
    // back to packages.
    for (const auto& [id, version] : std::vector<std::pair<std::string, std::string>>{
             {"", "v"}, {"d", std::string(129, 'v')}, {"a.b", "v"}, {"d", ".."}}) {
        EXPECT_EQ(package_version_dir(packages, id, version).error().code,
                  model::code::invalid_identifier);
    }
    // Even the successful call above only computed a path; it made no folder for "d".
    EXPECT_FALSE(fs::exists(packages / "d"));
}

TEST(PublishPackage, MovesTheVerifiedFolder) {
    TempFolder dir;
    auto b = build(dir / "staging" / "job");
    const auto packages = packages_dir(dir.path()).value();
    auto published = publish_package(packages, FinishedPackage{b.folder, b.manifest});
    ASSERT_TRUE(published.has_value()) << published.error().to_text();
    // The target comes from the manifest's dictionary id and version; the staging name "job" plays
    // no part.
    EXPECT_EQ(published->path, packages / "dict" / "v1");
    EXPECT_EQ(published->manifest, b.manifest);
    EXPECT_FALSE(fs::exists(b.folder));
    EXPECT_TRUE(verifies(published->path));
}

TEST(PublishPackage, NeverReplaces) {
    TempFolder dir;
    auto b = build(dir / "staging");
    const auto packages = packages_dir(dir.path()).value();
    fs::create_directories(packages / "dict");
    // A plain file is enough to occupy the version: whatever bears the name blocks it, not just a
    // package folder.
    write_file(packages / "dict" / "v1", "a plain file");
    // Refused before the staged folder is even opened.
    write_file(b.folder / "content.sqlite", "garbage");
    auto r = publish_package(packages, FinishedPackage{b.folder, b.manifest});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::package_exists);
    EXPECT_EQ(r.error().message, "Версия словаря уже существует");
    EXPECT_EQ(read_file(packages / "dict" / "v1"), "a plain file");
}

TEST(PublishPackage, ChangedManifestIsRefused) {
    TempFolder dir;
    auto b = build(dir / "staging");
    auto changed = b.manifest;
    changed.package.dictionary_version = "v2";
    // The manifest on disk now says v2 while the caller still passes v1, so the two differ in one
    // field.
    testing::write_manifest(b.folder, changed);
    const auto packages = packages_dir(dir.path()).value();
    auto r = publish_package(packages, FinishedPackage{b.folder, b.manifest});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::dictionary_mismatch);
    EXPECT_EQ(r.error().message, "Манифест пакета изменился");
    EXPECT_TRUE(fs::exists(b.folder / "manifest.json"));
    // At most the (empty) dictionary folder may be left; here not even that.
    EXPECT_FALSE(fs::exists(packages / "dict" / "v1"));
}

TEST(PublishPackage, BrokenStagedPackageIsNotMoved) {
    TempFolder dir;
    auto b = build(dir / "staging");
    // 11 bytes replace the 5 of "bytes", while content.sqlite and the manifest stay as they were.
    write_file(b.folder / "resources" / b.resource, "tampered!!!");
    const auto packages = packages_dir(dir.path()).value();
    auto r = publish_package(packages, FinishedPackage{b.folder, b.manifest});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::checksum_mismatch);
    EXPECT_TRUE(fs::exists(b.folder));
}

}  // namespace
}  // namespace wordmere::storage
