/*
 * Tests how the profile folder is found at start: read_working_folder_location takes the default,
 * or the folder named in profile.location.json, and check_working_folder_library then tests
 * whether a library is there. The two steps differ in strictness, since reading accepts a profile
 * folder that is missing as long as its parent exists. The relocated flag set by the first decides
 * whether the second looks at the disk.
 */
#include "wordmere/profile/working_folder.hpp"

#include <gtest/gtest.h>

#include "profile_fixture.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::profile {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using contracts::wire::NativePathV1;
using storage::testing::TempFolder;
using testing::write_file;

class WorkingFolderTest : public ::testing::Test {
  protected:
    fs::path app() const { return tmp_.path() / "app"; }
    fs::path default_profile() const { return app() / "profile"; }
    fs::path record() const { return app() / "profile.location.json"; }
    // Writes the record as the JSON text of a native path, the same form that a relocation saves.
    void point_to(const fs::path& p) {
        write_file(record(), json::to_text(NativePathV1::from_path(p)));
    }
    TempFolder tmp_;
};

TEST_F(WorkingFolderTest, WithoutARecordTheDefaultIsUsedUnchecked) {
    const auto state = read_working_folder_location(default_profile(), app());
    ASSERT_TRUE(state.has_value()) << state.error().to_text();
    // The record's path is reported even when the file does not exist, so a later save knows where
    // to put it.
    EXPECT_EQ(state->location_file, record());
    EXPECT_EQ(state->profile_dir, default_profile());
    EXPECT_FALSE(state->relocated);
    // With relocated false the check passes although nothing was created, which lets a first start
    // go on with an empty default folder.
    EXPECT_TRUE(check_working_folder_library(*state).has_value());  // no library.sqlite needed
}

TEST_F(WorkingFolderTest, ARecordNamesTheProfileFolder) {
    // Creates only the parent. The profile folder itself stays missing until the library check has
    // been tried.
    fs::create_directories(tmp_.path() / "chosen");
    point_to(tmp_.path() / "chosen" / "profile");
    EXPECT_EQ(testing::read_file(record()).back(), '}');  // compact, no newline
    const auto state = read_working_folder_location(default_profile(), app());
    ASSERT_TRUE(state.has_value()) << state.error().to_text();
    EXPECT_TRUE(state->relocated);
    EXPECT_EQ(state->profile_dir, tmp_.path() / "chosen" / "profile");
    // The profile folder is missing: reading passes, the library check does not.
    const auto check = check_working_folder_library(*state);
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error().code, code::working_folder_unavailable);
    EXPECT_EQ(check.error().message, kWorkingFolderUnavailable);
    fs::create_directories(state->profile_dir / "library.sqlite");  // a folder is no library
    EXPECT_FALSE(check_working_folder_library(*state).has_value());
    fs::remove(state->profile_dir / "library.sqlite");
    // An empty file is enough, so the check looks only for a regular file and does not open it as
    // a database.
    write_file(state->profile_dir / "library.sqlite", "");
    EXPECT_TRUE(check_working_folder_library(*state).has_value());

    // The working folder is the parent of the profile, the one a user picks, not the profile
    // folder itself.
    EXPECT_EQ(working_folder_of(*state).value(), tmp_.path() / "chosen");
}

TEST_F(WorkingFolderTest, UnusableRecords) {
    struct Case {
        const char* name;
        std::string text;
        std::string_view code;
    };
    const auto rec = [](const fs::path& p) { return json::to_text(NativePathV1::from_path(p)); };
    // The codes tell three problems apart: a readable path that cannot be used, text that is not a
    // path record, and a record whose encoding belongs to another platform. A root is unusable
    // because it has no parent to serve as the working folder.
    const Case cases[] = {
        {"relative path", rec("relative/profile"), code::working_folder_unavailable},
        {"parent missing (a disconnected drive)", rec("/nonexistent-drive/x/profile"),
         code::working_folder_unavailable},
        {"a root", rec("/"), code::working_folder_unavailable},
        {"not a path record", "\"C:\\\\profile\"", code::invalid_data},
        {"another platform's path", R"({"encoding":"windows_utf16","value":"YQA="})",
         code::invalid_native_path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the record each time, so the cases do not depend on their order.
        write_file(record(), c.text);
        const auto r = read_working_folder_location(default_profile(), app());
        // A bad record is an error and does not fall back to the default profile, which would open
        // a different library without saying so.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, c.code);
    }
}

TEST_F(WorkingFolderTest, AProfileWithoutParentHasNoWorkingFolder) {
    // Built by hand, since reading a record that names "/" already fails, as the case "a root"
    // shows.
    const WorkingFolderState state{record(), "/", app(), false};
    const auto r = working_folder_of(state);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, code::invalid_working_folder);
    EXPECT_EQ(r.error().message, "У профиля нет рабочей папки");
}

}  // namespace
}  // namespace wordmere::profile
