/*
 * Runs whole profile backups against real folders and SQLite catalogs, checking what is copied,
 * what the receipt records and what a refusal leaves on disk. The fixture builds each profile
 * below a temporary folder, and the backups land in a sibling folder named after the profile's
 * key. Free space comes from an injected probe, so the tests can set it to the exact byte.
 */
#include "wordmere/profile/backup.hpp"

#include <gtest/gtest.h>

#include "profile_fixture.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/profile/lock.hpp"
#include "wordmere/profile/verify.hpp"

namespace wordmere::profile {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using storage::testing::TempFolder;
using testing::RawDb;
using testing::read_file;
using testing::write_file;

// 16 MiB (16 * 1024 * 1024), the whole space need of a profile with nothing in it.
constexpr std::uint64_t kMargin = 16777216;
// One reference shared by several jobs, so the receipt has duplicates to collapse. The 64 repeated
// characters have the length of a SHA-256 digest in hex.
const std::string kRef =
    R"({"id":"org.example.dsl","version":"1.2.0","target":"x86_64-unknown-linux-gnu",)"
    R"("archive_sha256":")" +
    std::string(64, 'b') + R"("})";

// Reports 2^50 bytes, so the space check cannot be what decides a test that uses it.
FreeSpaceProbe plenty() {
    return [](const fs::path&) -> Result<std::uint64_t> { return std::uint64_t{1} << 50; };
}

// Sorted, so that comparisons do not depend on the order in which the receipt lists its files.
std::vector<std::string> listed_paths(const ProfileBackupReceipt& receipt) {
    std::vector<std::string> out;
    for (const auto& f : receipt.files)
        out.push_back(NativePathV1::to_path(f.relative_path)->string());
    std::sort(out.begin(), out.end());
    return out;
}

class ProfileBackupTest : public ::testing::Test {
  protected:
    // Only the temporary folder is canonicalised, because it exists even when the profile does
    // not. Without this, a temporary path that runs through a link would not equal the resolved
    // paths in the results.
    fs::path profile() const { return fs::canonical(tmp_.path()) / "profile"; }
    fs::path root() const {
        return fs::canonical(tmp_.path()) / (profile_key(profile()).value() + ".backups");
    }
    // Catalogs with commits still in their logs, a package, a finished job's files and the
    // import material of a prepared selection and of a job.
    void fill() {
        // Of the files written below, the manifest, the resource and note.txt belong in a backup.
        // The two zip archives and host.lock must stay out of it.
        testing::make_catalogs(profile());
        write_file(profile() / "packages" / "dict" / "v1" / "manifest.json", "{}");
        write_file(profile() / "packages" / "dict" / "v1" / "resources" / "r.bin", "res");
        write_file(profile() / "staging" / "job-1" / "sources" / "note.txt", "kept");
        write_file(profile() / "staging" / "job-1" / "input" / "archive-0.zip", "clear");
        write_file(profile() / "staging" / ".source-AbC123" / "archive-0.zip", "clear");
        write_file(profile() / "host.lock", "");
    }
    TempFolder tmp_;
};

TEST_F(ProfileBackupTest, CopiesTheProfileAndItsReceiptVerifies) {
    fill();
    // This connection stays open during the backup on purpose. Closing the last connection would
    // move the log into the database and delete it, and the automatic checkpoint is off for the
    // same reason.
    RawDb live(profile() / "library.sqlite");
    live.sql("PRAGMA wal_autocheckpoint=0;");
    live.sql("INSERT INTO jobs(job_id, data) VALUES ('j1', '" + testing::module_job("j1", kRef) +
             "'), ('j2', '" + testing::module_job("j2", kRef) + "')");
    ASSERT_GT(fs::file_size(profile() / "library.sqlite-wal"), 0u);

    const auto backup = create_profile_backup(profile(), "0.4.20", plenty());
    ASSERT_TRUE(backup.has_value()) << backup.error().to_text();
    EXPECT_TRUE(base::is_uuid_v4_text(backup->receipt.backup_id));
    EXPECT_EQ(backup->folder, root() / backup->receipt.backup_id);
    // The finished backup is the only entry, so no temporary work folder was left beside it.
    for (const auto& e : fs::directory_iterator(root())) {
        EXPECT_EQ(e.path().filename(), backup->receipt.backup_id);
    }
    // Written in byte order to match the sorted list. The write-ahead log is absent too, since its
    // commits have to be inside the copied library.sqlite.
    const std::vector<std::string> expected = {"library.sqlite", "packages/dict/v1/manifest.json",
                                               "packages/dict/v1/resources/r.bin",
                                               "staging/job-1/sources/note.txt", "user.sqlite"};
    EXPECT_EQ(listed_paths(backup->receipt), expected);
    EXPECT_EQ(backup->receipt.packages, (std::vector<ProfilePackageRef>{{"dict", "v1"}}));
    ASSERT_EQ(backup->receipt.modules.size(), 1u);  // two jobs, one build
    EXPECT_EQ(backup->receipt.modules[0].id, "org.example.dsl");
    EXPECT_EQ(backup->receipt.library_schema, 2u);
    EXPECT_EQ(backup->receipt.core_version, "0.4.20");
    // Seconds have ten digits from 1000000000 (the year 2001) to 9999999999 (the year 2286).
    EXPECT_EQ(backup->receipt.created_unix_seconds.size(), 10u);

    RawDb copy(backup->folder / "library.sqlite");
    // Both rows were committed while automatic checkpoints were off, so a plain copy of the main
    // file could have lost them.
    EXPECT_EQ(copy.count("SELECT count(*) FROM jobs"), 2);
    const std::string text = read_file(backup->folder / "backup.json");
    EXPECT_EQ(receipt_from_json(text).value(), backup->receipt);
    // The time is stored as quoted text, not as a JSON number.
    EXPECT_NE(text.find("\"created_unix_seconds\": \""), std::string::npos);
    EXPECT_EQ(read_backup_receipt(backup->folder).value(), backup->receipt);
}

TEST_F(ProfileBackupTest, AnEmptyProfileNeedsTheMarginOnly) {
    fs::create_directories(profile());
    EXPECT_EQ(backup_space_needed(profile()).value(), kMargin);
    const auto backup = create_profile_backup(profile(), "1.0.0", plenty());
    ASSERT_TRUE(backup.has_value()) << backup.error().to_text();
    EXPECT_TRUE(backup->receipt.files.empty());
    EXPECT_TRUE(backup->receipt.packages.empty());
    EXPECT_TRUE(backup->receipt.modules.empty());
    // A catalog that does not exist is recorded as schema 0, not reported as an error.
    EXPECT_EQ(backup->receipt.library_schema, 0u);
    EXPECT_EQ(backup->receipt.user_schema, 0u);
}

TEST_F(ProfileBackupTest, FreeSpaceEqualToTheNeedIsEnough) {
    fill();
    const std::uint64_t needed = backup_space_needed(profile()).value();
    // The need is more than the margin plus the library, because the user catalog and the copied
    // folders take space too.
    EXPECT_GT(needed, kMargin + fs::file_size(profile() / "library.sqlite"));
    const auto exactly = [&](std::uint64_t free) -> FreeSpaceProbe {
        return [free](const fs::path&) -> Result<std::uint64_t> { return free; };
    };
    // The limit is inclusive: needed - 1 is refused, and exactly needed is accepted at the end of
    // the test.
    const auto short_by_one = create_profile_backup(profile(), "1.0.0", exactly(needed - 1));
    ASSERT_FALSE(short_by_one.has_value());
    EXPECT_EQ(short_by_one.error().code, code::backup_space_insufficient);
    EXPECT_EQ(short_by_one.error().message,
              "Недостаточно места для полного восстановления профиля");
    // is_empty throws for a path that does not exist, so this also shows that the backup root
    // itself remains after a refusal.
    EXPECT_TRUE(fs::is_empty(root()));
    EXPECT_TRUE(create_profile_backup(profile(), "1.0.0", exactly(needed)).has_value());
}

TEST_F(ProfileBackupTest, RefusalsLeaveNoWorkFolder) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*damage)(const fs::path& profile);
        std::string_view code;
    };
    const Case cases[] = {
        {"link in staging",
         [](const fs::path& p) {
             fs::create_directory_symlink(p / "packages", p / "staging" / "l");
         },
         code::profile_backup_invalid},
        {"stray file in packages",
         [](const fs::path& p) { write_file(p / "packages" / "desktop.ini", "x"); },
         code::profile_backup_invalid},
        {"file as a version",
         [](const fs::path& p) { write_file(p / "packages" / "dict" / "v2", "x"); },
         code::profile_backup_invalid},
        {"module job without its reference",
         [](const fs::path& p) {
             // An empty reference makes module_job leave out the module_ref member altogether. The
             // connection closes when the lambda returns, before the backup starts.
             RawDb db(p / "library.sqlite");
             db.sql("INSERT INTO jobs(job_id, data) VALUES ('j', '" + testing::module_job("j", "") +
                    "')");
         },
         code::invalid_data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a new profile and no backup root, otherwise the damage of one
        // case would also refuse the next.
        fs::remove_all(profile());
        fs::remove_all(root());
        fill();
        c.damage(profile());
        const auto r = create_profile_backup(profile(), "1.0.0", plenty());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_TRUE(fs::is_empty(root()));
    }
}

TEST_F(ProfileBackupTest, ABackupRootInsideTheProfileIsRefused) {
    fill();
    fs::create_directories(profile() / "inner");
    // The root's path looks like a sibling of the profile, but the link leads inside it. Comparing
    // the paths as text would miss this, so the location has to be resolved first.
    fs::create_directory_symlink(profile() / "inner", root());
    const auto r = create_profile_backup(profile(), "1.0.0", plenty());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, code::invalid_backup_location);
    EXPECT_EQ(r.error().message, "Backup должен находиться вне профиля");
}

}  // namespace
}  // namespace wordmere::profile
