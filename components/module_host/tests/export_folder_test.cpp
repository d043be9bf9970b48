#include "wordmere/module_host/export_folder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::module_host {
namespace {

namespace fs = std::filesystem;

struct Case {
    std::string name;
    std::string text;
    std::optional<fs::path> documents;
};

TEST(ExportFolder, ReadsTheDocumentsLineAsTheDesktopWritesIt) {
    const fs::path home = "/home/ann";
    const std::vector<Case> cases = {
        {"home relative", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", home / "Documents"},
        {"among others with comments",
         "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
         home / "Документы"},
        {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", fs::path("/srv/papers")},
        {"escaped quote and spaces", "  XDG_DOCUMENTS_DIR = \"$HOME/My \\\"docs\\\"\"\r\n",
         home / "My \"docs\""},
        {"home itself", "XDG_DOCUMENTS_DIR=\"$HOME\"\n", home},
        {"the last line counts",
         "XDG_DOCUMENTS_DIR=\"$HOME/Old\"\nXDG_DOCUMENTS_DIR=\"$HOME/New\"\n", home / "New"},
        {"missing", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
        {"unquoted", "XDG_DOCUMENTS_DIR=$HOME/Documents\n", std::nullopt},
        {"relative", "XDG_DOCUMENTS_DIR=\"Documents\"\n", std::nullopt},
        {"another variable after HOME", "XDG_DOCUMENTS_DIR=\"$HOMEDIR/x\"\n", std::nullopt},
        {"a longer key", "XDG_DOCUMENTS_DIRS=\"$HOME/x\"\n", std::nullopt},
        {"unclosed", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(documents_folder_in(c.text, home), c.documents) << c.name;
    }
}

TEST(ExportFolder, TakesTheDocumentsFolderThenHomeThenTheLastResort) {
    storage::testing::TempFolder dir;
    const fs::path home = dir.path() / "home";
    const fs::path config = dir.path() / "config";
    const fs::path last = dir.path() / "profile";
    fs::create_directories(home / "Papers");
    fs::create_directories(config);
    storage::testing::write_file(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");

    EXPECT_EQ(default_export_folder({home, config}, last), home / "Papers");
    // Without XDG_CONFIG_HOME the file is looked for under home.
    EXPECT_EQ(default_export_folder({home, std::nullopt}, last), home);
    fs::create_directories(home / ".config");
    fs::copy_file(config / "user-dirs.dirs", home / ".config" / "user-dirs.dirs");
    EXPECT_EQ(default_export_folder({home, std::nullopt}, last), home / "Papers");
    // A named folder that does not exist is not used.
    fs::remove(home / "Papers");
    EXPECT_EQ(default_export_folder({home, config}, last), home);
    fs::remove_all(home);
    EXPECT_EQ(default_export_folder({home, config}, last), last);
    EXPECT_EQ(default_export_folder({std::nullopt, config}, last), last);
}

}  // namespace
}  // namespace wordmere::module_host
