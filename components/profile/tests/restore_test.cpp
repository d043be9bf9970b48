/*
 * Tests putting a backup back in place of a profile, and finishing a restore that was cut short.
 * RestoreTest works on a real backup: it restores, refuses, and kills a child process after each
 * step. PendingRestoreTest skips the restore and builds the folders and journal by hand, to reach
 * each state finish_pending_restore may meet. Both rely on the same order: stage a copy, write the
 * journal, move the old profile aside, move the staged copy in. The journal names the staged and
 * the preserved folder, and settling starts from it.
 */
#include "wordmere/profile/restore.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "profile_fixture.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/profile/backup.hpp"
#include "wordmere/profile/lock.hpp"
#include "wordmere/profile/records.hpp"

namespace wordmere::profile {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using storage::testing::TempFolder;
using testing::read_file;
using testing::write_file;

// Reports 2 to the power of 50, so the space check does not decide the outcome unless a case
// brings its own probe.
const FreeSpaceProbe kPlenty = [](const fs::path&) -> Result<std::uint64_t> {
    return std::uint64_t{1} << 50;
};
// Shared suffix of the staged and preserved names. It has to be valid UUID text, since a journal
// naming another kind of suffix is refused.
const std::string kUuid = "0b6c2f3e-1d2a-4c5b-8e9f-0a1b2c3d4e5f";

// Sorted because a directory iterator gives no fixed order, and UnsettledStatesKeepEverything
// compares two of these lists for equality.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

class RestoreTest : public ::testing::Test {
  protected:
    // Makes the backup first and then changes the profile in two ways, one file edited and one
    // added, so that a restored profile differs visibly from the current one.
    void SetUp() override {
        parent_ = fs::canonical(tmp_.path()) / "work";
        testing::make_catalogs(profile());
        write_file(profile() / "packages" / "dict" / "v1" / "content.bin", "backed up");
        auto made = create_profile_backup(profile(), "1.0.0", kPlenty);
        ASSERT_TRUE(made.has_value()) << made.error().to_text();
        backup_ = made->folder;
        // The profile moves on after the backup.
        write_file(profile() / "packages" / "dict" / "v1" / "content.bin", "changed later");
        // The added version exists only in the live profile. It shows whether a restore replaced
        // the whole folder or merely copied files over it.
        write_file(profile() / "packages" / "dict" / "v2" / "content.bin", "newer");
    }
    fs::path profile() const { return parent_ / "profile"; }
    fs::path journal() const { return restore_journal_path(profile()).value(); }
    std::vector<fs::path> preserved_folders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(parent_)) {
            if (e.path().filename().string().starts_with("wordmere-preserved-")) {
                out.push_back(e.path());
            }
        }
        return out;
    }
    // Both halves are needed: copying the backup over the profile would bring v1 back but leave v2
    // standing.
    bool is_restored() const {
        return read_file(profile() / "packages" / "dict" / "v1" / "content.bin") == "backed up" &&
               !fs::exists(profile() / "packages" / "dict" / "v2");
    }
    // Leftovers besides the profile, its preserved folders and the key's companions.
    std::vector<std::string> strays() const {
        std::vector<std::string> out;
        for (const auto& name : names_in(parent_)) {
            if (name == "profile" || name.starts_with("wordmere-preserved-") ||
                name.starts_with(".wordmere-profile-")) {
                continue;
            }
            out.push_back(name);
        }
        return out;
    }
    TempFolder tmp_;
    fs::path parent_;
    fs::path backup_;
};

TEST_F(RestoreTest, SwapsTheVerifiedCopyInAndKeepsThePreviousProfile) {
    // The empty second option leaves out the step callback, which only the kill test uses.
    ASSERT_TRUE(restore_profile_backup(profile(), backup_, {kPlenty, {}}).has_value());
    EXPECT_TRUE(is_restored());
    const auto preserved = preserved_folders();
    ASSERT_EQ(preserved.size(), 1u);
    // The newer package shows that the old profile was set aside with its later changes, not
    // thrown away.
    EXPECT_EQ(read_file(preserved[0] / "packages" / "dict" / "v2" / "content.bin"), "newer");
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_TRUE(strays().empty());
    // The receipt belongs to the backup and must not end up in the live profile.
    EXPECT_FALSE(fs::exists(profile() / "backup.json"));
    // A second restore from the same backup keeps a second previous profile.
    ASSERT_TRUE(restore_profile_backup(profile(), backup_, {kPlenty, {}}).has_value());
    // The backup is still usable after the first restore, and the second preserved folder gets a
    // name of its own and does not replace the first.
    EXPECT_EQ(preserved_folders().size(), 2u);
}

TEST_F(RestoreTest, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& profile, const fs::path& backup)> prepare;
        std::string_view code;
        // The default lets a case leave the probe out, so only the one about space supplies its
        // own.
        FreeSpaceProbe free = kPlenty;
    };
    const Case cases[] = {
        {"module registry inside",
         [](const fs::path& p, const fs::path& b) {
             fs::create_directory(p / "modules");
             fs::remove(b / "backup.json");  // refused before the backup is read
         },
         code::module_root_must_be_external},
        {"changed backup file",
         [](const fs::path&, const fs::path& b) {
             // "backed uq" is as long as "backed up", so comparing sizes would not notice the
             // change and the digest has to.
             write_file(b / "packages" / "dict" / "v1" / "content.bin", "backed uq");
         },
         code::profile_backup_corrupt},
        {"too little space", [](const fs::path&, const fs::path&) {},
         code::backup_space_insufficient,
         [](const fs::path&) -> Result<std::uint64_t> { return std::uint64_t{16777216}; }},
        {"no profile folder", [](const fs::path& p, const fs::path&) { fs::remove_all(p); },
         code::file_not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils its profile or backup, so it works on its own copy of the whole parent
        // folder.
        TempFolder scratch;
        fs::copy(parent_, scratch.path(), fs::copy_options::recursive);
        const fs::path p = scratch.path() / "profile";
        // Carries the backup's place over to the copy: what lies at X below parent_ is found at X
        // below the scratch folder.
        const fs::path b = scratch.path() / backup_.lexically_relative(parent_);
        c.prepare(p, b);
        const auto r = restore_profile_backup(p, b, {c.free, {}});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, c.code);
        // A refusal may leave neither a staged copy nor a preserved profile, which shows that it
        // came before the swap or was cleaned up after.
        for (const auto& name : names_in(scratch.path())) {
            EXPECT_FALSE(name.starts_with(".wordmere-restore-") ||
                         name.starts_with("wordmere-preserved-"))
                << name;
        }
    }
}

TEST_F(RestoreTest, TheRunningCoreKeepsARestoreAway) {
    // Takes the lock file named after the profile's key and must outlive the restore call below,
    // or the profile would be free again.
    testing::LockHolder core(parent_ / (profile_key(profile()).value() + ".lock"));
    const auto r = restore_profile_backup(profile(), backup_, {kPlenty, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, code::profile_in_use);
    EXPECT_EQ(r.error().message, "Профиль занят другой операцией");
    // The later edits are still in place, so the refused restore did not touch the profile.
    EXPECT_FALSE(is_restored());
}

// A process killed right after each step; the next opening's settlement finishes the job.
TEST_F(RestoreTest, AKillAtAnyStepIsSettledByTheNextOpening) {
    struct Case {
        RestoreStep step;
        bool journal_left;
        bool restored_after_settling;
    };
    // The journal is the turning point. Killed after staging, there is no journal, so the old
    // profile stays. Killed at any later step, the journal exists and settling completes the
    // restore.
    const Case cases[] = {
        {RestoreStep::staged, false, false},
        {RestoreStep::journal_written, true, true},
        {RestoreStep::profile_preserved, true, true},
        {RestoreStep::staged_moved, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        TempFolder scratch;
        fs::copy(parent_, scratch.path(), fs::copy_options::recursive);
        const fs::path p = scratch.path() / "profile";
        const fs::path b = scratch.path() / backup_.lexically_relative(parent_);
        // The child ends through _exit on both of its paths, so it does not run the destructor of
        // scratch and delete the folders the parent is about to examine.
        const pid_t pid = ::fork();
        if (pid == 0) {
            RestoreOptions options{kPlenty, [&](RestoreStep s) {
                                       // Ends the process inside the callback, with no chance for
                                       // the restore to clean up, much like a crash at that point.
                                       if (s == c.step) ::_exit(7);
                                   }};
            (void)restore_profile_backup(p, b, options);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // 7 proves that the wanted step was reached. 0 would mean that the restore returned,
        // whether it worked or failed, without passing through it.
        ASSERT_EQ(WEXITSTATUS(status), 7);
        const fs::path j = restore_journal_path(p).value();
        EXPECT_EQ(fs::exists(j), c.journal_left);
        // Succeeds for the staged case as well, where no journal exists and there is nothing to
        // settle.
        ASSERT_TRUE(finish_pending_restore(p).has_value());
        EXPECT_FALSE(fs::exists(j));
        // Compares two booleans. For the staged case the file still reads "changed later", so
        // false must equal false.
        EXPECT_EQ(read_file(p / "packages" / "dict" / "v1" / "content.bin") == "backed up",
                  c.restored_after_settling);
    }
}

class PendingRestoreTest : public ::testing::Test {
  protected:
    fs::path parent() const { return fs::canonical(tmp_.path()); }
    fs::path profile() const { return parent() / "profile"; }
    fs::path staged() const { return parent() / (".wordmere-restore-" + kUuid); }
    fs::path preserved() const { return parent() / ("wordmere-preserved-" + kUuid); }
    fs::path journal() const { return restore_journal_path(profile()).value(); }
    // Takes both paths as arguments and does not check them, so a test can write a journal that
    // names wrong or exchanged folders.
    void write_journal(const fs::path& s, const fs::path& v) {
        write_file(journal(),
                   journal_to_json({NativePathV1::from_path(s), NativePathV1::from_path(v)}));
    }
    // The mark travels with its folder when it is renamed, so reading it later tells which folder
    // became the profile.
    void make(const fs::path& folder, const std::string& mark) {
        write_file(folder / "mark", mark);
    }
    TempFolder tmp_;
};

TEST_F(PendingRestoreTest, EachStateOnDiskIsSettledByItsRule) {
    struct Case {
        const char* name;
        bool profile, staged, preserved;
        const char* profile_after;  // the mark the profile holds afterwards
        bool staged_after, preserved_after;
    };
    // Half swapped means that the profile was moved aside but the staged copy not yet moved in, so
    // settling does the second move. Journaled means that both moves are still to come. With only
    // the preserved folder left there is nothing to move in, so it becomes the profile again and
    // preserved_after is false.
    const Case cases[] = {
        {"only the previous profile left", false, false, true, "preserved", false, false},
        {"half swapped", false, true, true, "staged", false, true},
        {"swap complete", true, false, true, "profile", false, true},
        {"journaled", true, true, false, "staged", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case settled. remove_all accepts a folder that is already gone.
        fs::remove_all(profile());
        fs::remove_all(staged());
        fs::remove_all(preserved());
        if (c.profile) make(profile(), "profile");
        if (c.staged) make(staged(), "staged");
        if (c.preserved) make(preserved(), "preserved");
        write_journal(staged(), preserved());
        ASSERT_TRUE(finish_pending_restore(profile()).has_value());
        EXPECT_EQ(read_file(profile() / "mark"), c.profile_after);
        EXPECT_EQ(fs::exists(staged()), c.staged_after);
        EXPECT_EQ(fs::exists(preserved()), c.preserved_after);
        // A journal left after success would make the next opening settle the same restore again.
        EXPECT_FALSE(fs::exists(journal()));
    }
}

TEST_F(PendingRestoreTest, UnsettledStatesKeepEverything) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string_view code;
    };
    const Case cases[] = {
        {"all three present",
         [&] {
             // The swap moves folders and so leaves at most two of the three names taken. With all
             // three present, settling cannot tell which to keep.
             make(profile(), "p");
             make(staged(), "s");
             make(preserved(), "v");
             write_journal(staged(), preserved());
         },
         code::profile_restore_inconsistent},
        {"staged in another folder",
         [&] {
             make(profile(), "p");
             // The folder exists and its name is well formed, so its place outside the profile's
             // parent is the only reason left to refuse it.
             make(parent() / "x" / (".wordmere-restore-" + kUuid), "s");
             write_journal(parent() / "x" / (".wordmere-restore-" + kUuid), preserved());
         },
         code::profile_backup_invalid},
        {"suffix not a UUID",
         [&] {
             make(profile(), "p");
             make(parent() / ".wordmere-restore-nope", "s");
             write_journal(parent() / ".wordmere-restore-nope", preserved());
         },
         code::profile_backup_invalid},
        {"swapped names",
         [&] {
             make(profile(), "p");
             // Each path carries the other's prefix. Accepting this would treat the preserved
             // profile as the copy to move in.
             write_journal(preserved(), staged());
         },
         code::profile_backup_invalid},
        {"unreadable journal",
         [&] {
             make(profile(), "p");
             // Cut off in the middle of the JSON, so it fails as data before any path can be
             // judged.
             write_file(journal(), "{\"staged\":");
         },
         code::invalid_data},
        {"a folder that cannot be examined",
         [&] {
             make(profile(), "p");
             fs::create_symlink(staged(), staged());  // a loop: ELOOP, not absence
             write_journal(staged(), preserved());
         },
         code::io_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(parent()))
            fs::remove_all(e.path());
        c.prepare();
        // Taken after prepare, so the comparison below shows what settling alone added or removed.
        const auto before = names_in(parent());
        const auto r = finish_pending_restore(profile());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(names_in(parent()), before);
        EXPECT_EQ(read_file(profile() / "mark"), "p");
    }
}

// The usual opening: no restore was interrupted, and the call succeeds without work.
TEST_F(PendingRestoreTest, NothingPendingWithoutAJournal) {
    EXPECT_TRUE(finish_pending_restore(profile()).has_value());
}

TEST(RestoreId, TextForms) {
    // Accepts 32 bare digits, the hyphenated form in either case, and that form in braces or after
    // "urn:uuid:".
    for (const char* good :
         {"0b6c2f3e1d2a4c5b8e9f0a1b2c3d4e5f", "0B6C2F3E-1D2A-4C5B-8E9F-0A1B2C3D4E5F",
          "{0b6c2f3e-1d2a-4c5b-8e9f-0a1b2c3d4e5f}",
          "urn:uuid:0b6c2f3e-1d2a-4c5b-8e9f-0a1b2c3d4e5f"}) {
        EXPECT_TRUE(is_uuid_text(good)) << good;
    }
    // In turn: nothing, one digit short, an underscore for a hyphen, braces around the form
    // without hyphens, and 32 characters whose first is not a hex digit.
    for (const std::string& bad :
         {std::string(), std::string("0b6c2f3e-1d2a-4c5b-8e9f-0a1b2c3d4e5"),
          std::string("0b6c2f3e_1d2a-4c5b-8e9f-0a1b2c3d4e5f"),
          std::string("{0b6c2f3e1d2a4c5b8e9f0a1b2c3d4e5f}"), "g" + std::string(31, '0')}) {
        EXPECT_FALSE(is_uuid_text(bad)) << bad;
    }
}

}  // namespace
}  // namespace wordmere::profile
