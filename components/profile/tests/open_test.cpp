/*
 * Opens profiles from start to finish: locking, settling an interrupted restore, checking the
 * schema, backing up before a migration, and handing the result to the library. An opened profile
 * holds its locks for as long as it lives, so the scopes and moves in these tests decide when the
 * next open can succeed. Refused opens must leave the locks free.
 */
#include "wordmere/profile/open.hpp"

#include <gtest/gtest.h>

#include "profile_fixture.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/profile/records.hpp"
#include "wordmere/profile/restore.hpp"
#include "wordmere/storage/catalog.hpp"
#include "wordmere/storage/testing/catalog_schema_v1.hpp"

namespace wordmere::profile {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using storage::testing::kCatalogSchemaV1;
using storage::testing::TempFolder;
using testing::RawDb;
using testing::write_file;

const FreeSpaceProbe kPlenty = [](const fs::path&) -> Result<std::uint64_t> {
    return std::uint64_t{1} << 50;
};

class OpenTest : public ::testing::Test {
  protected:
    fs::path profile() const { return fs::canonical(tmp_.path()) / "profile"; }
    // Takes both locks for real, in the required order, and drops them on return, so asking leaves
    // nothing held. It also answers false when the profile folder does not exist, because the host
    // lock lives inside it.
    bool locks_free() const {
        auto op = lock_profile_operation(profile());
        if (!op) return false;
        return open_host_lock(profile(), std::move(*op)).has_value();
    }
    TempFolder tmp_;
};

TEST_F(OpenTest, AFreshFolderIsCreatedAndOpenedWithoutBackup) {
    auto opened = open_and_upgrade_profile(tmp_.path() / "a" / "profile", "1.0.0", kPlenty);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_text();
    EXPECT_TRUE(fs::is_directory(tmp_.path() / "a" / "profile"));
    EXPECT_FALSE(opened->backup.has_value());
    EXPECT_TRUE(fs::exists(opened->profile / "host.lock"));
    // The first result is still alive and holds the locks, so a second open is refused even within
    // one process.
    const auto second = open_and_upgrade_profile(tmp_.path() / "a" / "profile", "1.0.0", kPlenty);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code, code::profile_in_use);
}

TEST_F(OpenTest, SchemaOneIsBackedUpOnceThenMigrated) {
    fs::create_directories(profile());
    {
        // The scope closes this raw connection before the profile is opened.
        RawDb db(profile() / "library.sqlite");
        db.sql(kCatalogSchemaV1);
    }
    {
        auto opened = open_and_upgrade_profile(profile(), "1.0.0", kPlenty);
        ASSERT_TRUE(opened.has_value()) << opened.error().to_text();
        ASSERT_TRUE(opened->backup.has_value());
        // The backup records schema 1, so it was taken before the migration that the next line
        // sees as schema 2.
        EXPECT_EQ(opened->backup->receipt.library_schema, 1u);
        EXPECT_EQ(storage::LibraryCatalog::read_schema_version(profile()).value(), 2u);
    }
    // The first result went out of scope above, otherwise this would fail with profile_in_use. The
    // schema is current now, so no backup is due.
    auto again = open_and_upgrade_profile(profile(), "1.0.0", kPlenty);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->backup.has_value());
    const fs::path root =
        fs::canonical(tmp_.path()) / (profile_key(profile()).value() + ".backups");
    // Two opens leave a single backup folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(OpenTest, ANewerSchemaIsRefusedAndBothLocksAreFreeAgain) {
    testing::make_catalogs(profile());
    // One above the schema 2 that the storage code creates. It is refused rather than opened or
    // downgraded.
    testing::set_schema(profile() / "library.sqlite", 3);
    const auto r = open_and_upgrade_profile(profile(), "1.0.0", kPlenty);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, code::unsupported_schema_version);
    EXPECT_EQ(r.error().message, "Профиль требует более нового Core");
    EXPECT_TRUE(locks_free());
}

TEST_F(OpenTest, ALinkedProfileFolderIsRefused) {
    testing::make_catalogs(tmp_.path() / "real");
    // The target is a proper profile, so it is the link itself that causes the refusal.
    fs::create_directory_symlink(tmp_.path() / "real", profile());
    const auto r = open_and_upgrade_profile(profile(), "1.0.0", kPlenty);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, code::profile_backup_invalid);
    EXPECT_TRUE(lock_profile_operation(profile()).has_value());
}

TEST_F(OpenTest, APendingRestoreIsSettledFirst) {
    // A half-swapped restore: the profile path is free, the restored copy waits beside it.
    const std::string id = "0b6c2f3e-1d2a-4c5b-8e9f-0a1b2c3d4e5f";
    // Both folder names carry the same id and lie beside the profile, and the journal written
    // below points at the two of them.
    const fs::path staged = profile().parent_path() / (".wordmere-restore-" + id);
    const fs::path preserved = profile().parent_path() / ("wordmere-preserved-" + id);
    testing::make_catalogs(staged);
    // Schema 3 marks the restored copy. Had the open ignored the journal and made a new profile,
    // it would have succeeded with schema 2, so the later error tells which catalog was read.
    testing::set_schema(staged / "library.sqlite", 3);
    fs::create_directories(preserved);
    write_file(
        restore_journal_path(profile()).value(),
        journal_to_json({NativePathV1::from_path(staged), NativePathV1::from_path(preserved)}));
    const auto r = open_and_upgrade_profile(profile(), "1.0.0", kPlenty);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, code::unsupported_schema_version);  // the restored catalog's
    // The restore was completed even though the open then failed: the staged folder has moved away
    // and the journal is gone.
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(restore_journal_path(profile()).value()));
}

TEST_F(OpenTest, TheLibraryTakesTheLocksOver) {
    auto opened = open_and_upgrade_profile(profile(), "1.0.0", kPlenty);
    ASSERT_TRUE(opened.has_value());
    // The locks move along with the profile. From here on the lifetime of handed decides when they
    // are released, not that of opened.
    library::OpenedProfile handed = std::move(*opened).into_library();
    EXPECT_EQ(handed.folder, profile());
    EXPECT_FALSE(locks_free());
    // Assigning an empty value destroys the old one and its locks while opened is still in scope.
    handed = {};
    EXPECT_TRUE(locks_free());
}

}  // namespace
}  // namespace wordmere::profile
