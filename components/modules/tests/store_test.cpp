/*
 * Runs the module store on real folders through import, staging, opening and removal. Packages
 * come from a builder that signs with the fixture's keys, and the store checks them against the
 * fixture's trust state and core capabilities. An import puts the archive under its digest in
 * downloads, staging unpacks that archive into a folder for one operation, and an installed
 * version is the staged folder moved to its version path. The tests do that move themselves.
 */
#include "wordmere/modules/store.hpp"

#include <gtest/gtest.h>

#include "wmmod_builder.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
namespace fs = std::filesystem;
using storage::testing::TempFolder;
using testing::PackageBuilder;

// A directory iterator gives no fixed order, so the names are sorted before they are compared with
// a list.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

class Store : public ::testing::Test {
  protected:
    // Declared first, so the folder exists before the store opens inside it and is removed last.
    TempFolder dir;
    testing::TrustFixture trust;
    contracts::CoreCapabilities core = testing::core();
    ModuleStore store = ModuleStore::open(dir / "modules").value();

    // Writes the package again on each call and overwrites an earlier file of the same name, so a
    // test that needs two packages at once must pass a second name.
    fs::path package_file(PackageBuilder& b, const std::string& name = "p.wmmod") {
        b.write(dir / name);
        return dir / name;
    }
};

TEST_F(Store, OpeningMakesTheThreeFoldersAndRefusesLinkedOnes) {
    EXPECT_EQ(names_in(store.root()),
              (std::vector<std::string>{"downloads", "staging", "versions"}));
    TempFolder other;
    fs::create_directories(other / "root");
    fs::create_directory(other / "elsewhere");
    // The link leads to a folder in the same temporary directory and is refused all the same: what
    // counts is that downloads is a link, not where it points.
    fs::create_directory_symlink(other / "elsewhere", other / "root" / "downloads");
    auto r = ModuleStore::open(other / "root");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Каталог модулей содержит внешнюю ссылку");
}

TEST_F(Store, PathsAreMadeOnlyFromCheckedReferences) {
    auto ref = testing::entry("xq.fenowl.a", "1.0.0-rc.1+b", 'a').module_ref;
    // The archive path depends on the digest alone, while the version path also holds the module
    // id, the full version with its build metadata, and the target.
    EXPECT_EQ(store.archive_path(ref).value(),
              store.root() / "downloads" / (testing::digest('a') + ".wmmod"));
    EXPECT_EQ(store.version_path(ref).value(), store.root() / "versions" / "xq.fenowl.a" /
                                                   "1.0.0-rc.1+b" / contracts::kCoreTarget /
                                                   testing::digest('a'));
    struct Case {
        const char* name;
        std::string digest;
        std::string target;
        const char* message;
    };
    // The digest must be 64 lower-case hex digits, and it is checked before the target: the third
    // case is wrong in both and reports the digest. Target names are compared with regard to case.
    const Case cases[] = {
        {"upper-case digest", std::string(64, 'A'), "any", "Некорректный хеш ссылки модуля"},
        {"63 digits", std::string(63, 'a'), "any", "Некорректный хеш ссылки модуля"},
        {"digest first", std::string(63, 'a'), "X86_64", "Некорректный хеш ссылки модуля"},
        {"unknown target", testing::digest('a'), "x86_64-apple-darwin",
         "Неизвестный target ссылки модуля"},
        {"known target in upper case", testing::digest('a'), "ANY",
         "Неизвестный target ссылки модуля"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the valid reference each time, so the digest and target of the case are the
        // only possible causes of the error.
        auto bad = ref;
        bad.archive_sha256 = c.digest;
        bad.target = c.target;
        auto r = store.version_path(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, code::module_ref_invalid);
        EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_EQ(
        store.archive_path({ref.id, ref.version, ref.target, std::string(64, 'A')}).error().message,
        "Некорректный хеш ссылки модуля");

    // The same reference gave a path above. Making a path therefore looks at the disk too, and a
    // link at the level of the module id is enough to refuse it.
    fs::create_directory_symlink(dir.path(), store.root() / "versions" / "xq.fenowl.a");
    EXPECT_EQ(store.version_path(ref).error().message, "Версия модуля содержит внешнюю ссылку");
}

TEST_F(Store, ImportingTheSameArchiveTwiceKeepsOneFile) {
    PackageBuilder b(trust);
    auto first = store.import_archive(package_file(b), trust.state, core);
    ASSERT_TRUE(first) << first.error().to_text();
    // The package is written out afresh, but the same bytes give the same digest and so the same
    // cached name; the second import finds that file and succeeds.
    auto second = store.import_archive(package_file(b), trust.state, core);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->module_ref, first->module_ref);
    EXPECT_EQ(names_in(store.root() / "downloads"),
              std::vector{first->module_ref.archive_sha256 + ".wmmod"});
}

TEST_F(Store, ACachedFileIsNeverReplaced) {
    PackageBuilder b(trust);
    const fs::path source = package_file(b);
    // The cached name is the digest of the source, which lets the test put a different file in
    // that place beforehand.
    const std::string digest = testing::sha256_of(storage::testing::read_file(source));
    const fs::path cached = store.root() / "downloads" / (digest + ".wmmod");

    PackageBuilder other(trust, "xq.fenowl.other");
    // A valid package under the wrong name: it can be read, but its digest is not the one in the
    // file name.
    other.write(cached);
    auto r = store.import_archive(source, trust.state, core);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_hash_mismatch);
    EXPECT_EQ(r.error().message, "Существующий кэш повреждён");

    // This time the cached file is no package at all, so the error is about the archive and not
    // about the hash.
    storage::testing::write_file(cached, "not a package");
    r = store.import_archive(source, trust.state, core);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_archive_invalid);
    // The damaged file is left as it was found. The folder check after it shows that the failed
    // import left no temporary file either.
    EXPECT_EQ(storage::testing::read_file(cached), "not a package");
    EXPECT_EQ(names_in(store.root() / "downloads"), std::vector{digest + ".wmmod"});
}

TEST_F(Store, AnOversizedSourceIsRefusedBeforeAnyTemporaryFile) {
    storage::testing::write_file(dir / "big.wmmod", "");
    // Grows the empty file to one byte above the limit without the test having to build that much
    // data.
    fs::resize_file(dir / "big.wmmod", kMaxPackageBytes + 1);
    auto r = store.import_archive(dir / "big.wmmod", trust.state, core);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Архив модуля слишком велик");
    EXPECT_TRUE(fs::is_empty(store.root() / "downloads"));

    PackageBuilder b(trust);
    // This package has an allowed size and fails on its target instead. The folder must be empty
    // again after that failure too.
    b.manifest.target = "aarch64-apple-darwin";
    EXPECT_FALSE(store.import_archive(package_file(b), trust.state, core));
    EXPECT_TRUE(fs::is_empty(store.root() / "downloads"));
}

TEST_F(Store, StagingChecksTheCachedArchiveAgainstTheReference) {
    PackageBuilder b(trust);
    auto imported = store.import_archive(package_file(b), trust.state, core).value();
    auto staged = store.stage(imported.module_ref, "op-1", trust.state, core);
    ASSERT_TRUE(staged) << staged.error().to_text();
    // The staged folder lies one level below the folder of its operation, so operations do not
    // share a place.
    EXPECT_EQ(staged->folder.parent_path(), store.root() / "staging" / "op-1");

    // The digest is unchanged, so the cached archive is found; only comparing the whole reference
    // with the archive's contents reveals the other version.
    auto other_version = imported.module_ref;
    other_version.version = testing::ver("2.0.0");
    EXPECT_EQ(store.stage(other_version, "op-2", trust.state, core).error().message,
              "Кэш не соответствует выбранному ModuleRef");
    // The operation id becomes part of a path, and this one would lead out of the staging folder.
    EXPECT_EQ(store.stage(imported.module_ref, "../x", trust.state, core).error().code,
              code::module_path_invalid);
}

TEST_F(Store, AnInstalledVersionOpensAndIsRemovedWithItsArchive) {
    PackageBuilder b(trust);
    auto imported = store.import_archive(package_file(b), trust.state, core).value();
    auto staged = store.stage(imported.module_ref, "op", trust.state, core).value();
    const fs::path target = store.version_path(imported.module_ref).value();
    // Only the parent is made, because the rename needs it to exist and creates the last level
    // itself. Staging and versions lie under one root, so the folder can be moved without copying.
    fs::create_directories(target.parent_path());
    fs::rename(staged.folder, target);

    // Opening takes the trust state and the core again, so an installed version is checked at this
    // point as well and not just on import.
    auto installed = store.open_installed(imported.module_ref, trust.state, core);
    ASSERT_TRUE(installed) << installed.error().to_text();
    EXPECT_EQ(installed->folder, target);

    ASSERT_TRUE(store.remove_version(imported.module_ref));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(store.archive_path(imported.module_ref).value()));
    // Nothing is left to remove, and the call still succeeds, so a removal can be repeated.
    // Opening the version afterwards reports a missing file.
    EXPECT_TRUE(store.remove_version(imported.module_ref));
    EXPECT_EQ(store.open_installed(imported.module_ref, trust.state, core).error().code,
              code::file_not_found);
}

}  // namespace
}  // namespace wordmere::modules
