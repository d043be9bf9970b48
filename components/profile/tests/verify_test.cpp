/*
 * Checks that verify_backup_contents notices a backup that no longer agrees with its receipt, and
 * that read_backup_receipt reads the receipt back. The fixture makes one real backup, and each
 * tampering case changes a copy of its folder or receipt and expects a certain code. Changed
 * contents give profile_backup_corrupt, while an unfit list or schema gives
 * profile_backup_invalid.
 */
#include "wordmere/profile/verify.hpp"

#include <gtest/gtest.h>

#include "profile_fixture.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/profile/backup.hpp"

namespace wordmere::profile {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using storage::testing::TempFolder;
using testing::write_file;

// A real backup of a small profile, and its receipt to tamper with.
class VerifyTest : public ::testing::Test {
  protected:
    // The backup comes from create_profile_backup itself, so sizes, digests and schema numbers are
    // real and each case breaks just what it changes.
    void SetUp() override {
        const fs::path profile = fs::canonical(tmp_.path()) / "profile";
        testing::make_catalogs(profile);
        write_file(profile / "packages" / "dict" / "v1" / "content.bin", "package bytes");
        const auto made = create_profile_backup(profile, "1.0.0", [](const fs::path&) {
            return Result<std::uint64_t>(std::uint64_t{1} << 50);
        });
        ASSERT_TRUE(made.has_value()) << made.error().to_text();
        backup_ = *made;
    }
    // Makes an entry with a made-up size and digest. The cases using it expect a code about the
    // path or the file, not profile_backup_corrupt, so those checks must come before the contents
    // are compared.
    ProfileBackupFile listed(const std::string& relative) const {
        return ProfileBackupFile{NativePathV1::from_path(relative), 0, std::string(64, '0')};
    }
    TempFolder tmp_;
    ProfileBackup backup_;
};

TEST_F(VerifyTest, TamperedReceiptsAndFiles) {
    struct Case {
        const char* name;
        std::function<void(ProfileBackupReceipt&, const fs::path& folder)> tamper;
        std::string_view code;
    };
    const fs::path package = "packages/dict/v1/content.bin";
    // "package bytez" keeps the length of "package bytes" and can only be caught by the digest,
    // whereas "package" is shorter, 7 bytes for 13.
    const Case cases[] = {
        {"one changed byte",
         [&](auto&, const fs::path& f) { write_file(f / package, "package bytez"); },
         code::profile_backup_corrupt},
        {"truncated", [&](auto&, const fs::path& f) { write_file(f / package, "package"); },
         code::profile_backup_corrupt},
        {"uppercase digest",
         [](auto& r, const fs::path&) {
             // The value stays the same and only the letter case changes, so this shows that
             // digests are compared as exact text.
             for (auto& c : r.files.back().sha256)
                 c = static_cast<char>(std::toupper(c));
         },
         code::profile_backup_corrupt},
        {"edited schema", [](auto& r, const fs::path&) { r.library_schema = 1; },
         code::profile_backup_invalid},
        {"repeated entry", [](auto& r, const fs::path&) { r.files.push_back(r.files.front()); },
         code::profile_backup_invalid},
        {"dot-dot inside",
         [&](auto& r, const fs::path&) { r.files.push_back(listed("packages/../user.sqlite")); },
         code::profile_backup_invalid},
        {"absolute", [&](auto& r, const fs::path&) { r.files.push_back(listed("/etc/passwd")); },
         code::profile_backup_invalid},
        {"foreign first name",
         [&](auto& r, const fs::path&) { r.files.push_back(listed("backup.json")); },
         code::profile_backup_invalid},
        {"a listed folder",
         [&](auto& r, const fs::path&) { r.files.push_back(listed("packages/dict")); },
         code::profile_backup_invalid},
        {"a link leading out",
         [&](auto& r, const fs::path& f) {
             // As text, staging/passwd looks like a proper path inside the backup. Only following
             // the link shows that it leads elsewhere.
             fs::create_directory_symlink("/etc", f / "staging");
             r.files.push_back(listed("staging/passwd"));
         },
         code::profile_backup_invalid},
        {"library missing from the list",
         [](auto& r, const fs::path&) {
             // Removes the entry but leaves library.sqlite in the folder. A database that is
             // present but not listed must be refused, unlike other unlisted files.
             std::erase_if(r.files, [](const ProfileBackupFile& f) {
                 return NativePathV1::to_path(f.relative_path).value() == "library.sqlite";
             });
         },
         code::profile_backup_invalid},
        {"a listed file gone",
         [&](auto& r, const fs::path&) { r.files.push_back(listed("staging/none")); },
         code::file_not_found},
        {"undecodable path",
         [](auto& r, const fs::path&) {
             // The path is encoded for another platform and cannot be turned into a path here. The
             // decoding error keeps its own code and is not reported as an invalid backup.
             r.files.push_back(ProfileBackupFile{
                 NativePathV1{contracts::wire::NativePathEncoding::windows_utf16, "AA=="}, 0, ""});
         },
         code::invalid_native_path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder and receipt are both copied for each case, so the damage from one does not reach
        // the next.
        TempFolder copy;
        fs::copy(backup_.folder, copy.path(), fs::copy_options::recursive);
        ProfileBackupReceipt receipt = backup_.receipt;
        c.tamper(receipt, copy.path());
        const auto r = verify_backup_contents(copy.path(), receipt);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, c.code);
    }
}

TEST_F(VerifyTest, UnlistedFilesAreIgnoredAndTheReceiptIsRead) {
    // Verification goes by the list, so an extra file under staging does no harm.
    write_file(backup_.folder / "staging" / "extra", "not listed");
    EXPECT_TRUE(verify_backup_contents(backup_.folder, backup_.receipt).has_value());
    // Equality with the receipt returned at creation shows that backup.json loses nothing when
    // written and read.
    EXPECT_EQ(read_backup_receipt(backup_.folder).value(), backup_.receipt);
}

TEST_F(VerifyTest, AnEmptyReceiptFitsOnlyAFolderWithoutDatabases) {
    TempFolder empty;
    ProfileBackupReceipt none;
    // With nothing listed and no database in the folder there is nothing to contradict, so an
    // empty receipt passes.
    EXPECT_TRUE(verify_backup_contents(empty.path(), none).has_value());
    // The same empty receipt fails here because the folder holds databases that it does not list.
    EXPECT_EQ(verify_backup_contents(backup_.folder, none).error().code,
              code::profile_backup_invalid);
}

TEST_F(VerifyTest, ReceiptFileFailures) {
    TempFolder empty;
    EXPECT_EQ(read_backup_receipt(empty.path()).error().code, code::file_not_found);
    // Valid JSON without the receipt's fields is invalid data, kept apart from the missing file
    // above.
    write_file(empty / "backup.json", "{}");
    EXPECT_EQ(read_backup_receipt(empty.path()).error().code, code::invalid_data);
}

}  // namespace
}  // namespace wordmere::profile
