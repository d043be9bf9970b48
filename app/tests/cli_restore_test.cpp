// The restore road end to end: a real backup made by the profile code, restored by the
// executable in a child process, with the exit status and standard error as the user sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_executable.hpp"
#include "wordmere/profile/backup.hpp"
#include "wordmere/profile/lock.hpp"
#include "wordmere/storage/catalog.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "wordmere/storage/user_data.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using storage::testing::read_file;
using storage::testing::TempFolder;

// Runs the executable as a child and returns when it has ended; the profile comes first, then the
// backup.
app_testing::Outcome restore(const fs::path& profile, const fs::path& backup) {
    return app_testing::run_executable({"--restore-profile", profile, backup});
}

class RestoreCommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        // Links in the temporary path are resolved first, so the test and the child name the
        // profile by the same path.
        profile_ = fs::canonical(tmp_.path()) / "profile";
        // Opening creates the catalog and the user data the backup needs. Both results are
        // temporaries, so the stores are closed again before the backup is made.
        ASSERT_TRUE(storage::LibraryCatalog::open_and_migrate(profile_).has_value());
        ASSERT_TRUE(storage::UserDataStore::open(profile_).has_value());
        fs::create_directories(profile_ / "packages" / "dict" / "v1");
        storage::testing::write_file(profile_ / "packages" / "dict" / "v1" / "data", "backed up");
        auto made = profile::create_profile_backup(profile_, "0.4.20");
        ASSERT_TRUE(made.has_value()) << made.error().to_text();
        backup_ = made->folder;
        // Changed after the backup, so the content tells the outcome: "backed up" means restored,
        // "later" means untouched.
        storage::testing::write_file(profile_ / "packages" / "dict" / "v1" / "data", "later");
    }
    // Counts the folders a restore sets aside next to the profile; each match adds true, which is
    // 1.
    std::size_t preserved() const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(profile_.parent_path())) {
            n += e.path().filename().string().starts_with("wordmere-preserved-");
        }
        return n;
    }
    TempFolder tmp_;
    fs::path profile_;
    fs::path backup_;
};

TEST_F(RestoreCommandLine, RestoresARealBackup) {
    const auto r = restore(profile_, backup_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(profile_ / "packages" / "dict" / "v1" / "data"), "backed up");
    // The replaced profile is not deleted but kept once beside the restored one.
    EXPECT_EQ(preserved(), 1u);
}

TEST_F(RestoreCommandLine, ARunningCoreKeepsItAway) {
    // Held in a local until the test ends, so the child meets a lock owned by another process. A
    // temporary would release it at once.
    auto core = profile::lock_profile_operation(profile_);
    ASSERT_TRUE(core.has_value());
    const auto r = restore(profile_, backup_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "profile_in_use: Профиль занят другой операцией\n");
    EXPECT_EQ(read_file(profile_ / "packages" / "dict" / "v1" / "data"), "later");
    // The refusal comes before anything is moved, so nothing was set aside.
    EXPECT_EQ(preserved(), 0u);
}

TEST_F(RestoreCommandLine, AModuleRegistryInsideTheProfileIsRefused) {
    // An empty folder of this name inside the profile is enough for the refusal.
    fs::create_directories(profile_ / "modules");
    const auto r = restore(profile_, backup_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "module_root_must_be_external: Перед откатом перенесите module registry вне "
              "профиля\n");
}

}  // namespace
