#include "wordmere/update/install.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include "update_test_support.hpp"
#include "wordmere/model/codes/update.hpp"
#include "wordmere/update/restart.hpp"

namespace wordmere::update {
namespace {

namespace code = model::code;
namespace fs = std::filesystem;
using testing::bytes_of;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kMarker = "WORDMERE-NEW-BUILD";

// A ZIP made with libzip: name to content; names ending in "/" are folders, `exec` ones 0755.
std::string make_zip(const std::vector<std::tuple<std::string, std::string, bool>>& entries,
                     const fs::path& scratch) {
    int error = 0;
    zip_t* zip = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) throw std::runtime_error("zip_open");
    for (const auto& [name, content, exec] : entries) {
        if (name.ends_with('/')) {
            zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        auto* copy = static_cast<char*>(std::malloc(content.size() + 1));
        std::memcpy(copy, content.data(), content.size());
        zip_source_t* src = zip_source_buffer(zip, copy, content.size(), 1);
        const auto index = zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        const zip_uint32_t mode = (exec ? 0100755u : 0100644u) << 16;
        zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         mode);
    }
    if (zip_close(zip) != 0) throw std::runtime_error("zip_close");
    return read_file(scratch);
}

std::string probe_bytes() {
    return read_file(WORDMERE_RESTART_PROBE);
}

void copy_executable(const fs::path& to) {
    fs::create_directories(to.parent_path());
    write_file(to, probe_bytes());
    fs::permissions(to, fs::perms::owner_all);
}

TEST(Install, SingleFileIsReplacedAndRestartedInto) {
    storage::testing::TempFolder folder;
    const fs::path app = folder / "install" / "wordmere-zuno";
    copy_executable(app);
    const std::string installer = probe_bytes() + std::string(kMarker);
    write_file(folder / "installer", installer);
    write_file(folder / "record", "");
    ASSERT_EQ(testing::run_program({app.string(), (folder / "record").string(),
                                    (folder / "installer").string(), "single_file"}),
              0);
    EXPECT_EQ(read_file(folder / "record"), "old 1\nnew 2\n");
    EXPECT_EQ(read_file(app), installer);
    EXPECT_EQ(read_file(folder / "install" / "wordmere-zuno.previous"), probe_bytes());
    EXPECT_EQ(fs::status(app).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST(Install, FolderIsSwappedAndRestartedInto) {
    storage::testing::TempFolder folder;
    const fs::path app = folder / "install" / "wordmere-zuno";
    copy_executable(app);
    write_file(folder / "install" / "old-only.txt", "old");
    const std::string new_exe = probe_bytes() + std::string(kMarker);
    const std::string installer = make_zip({{"share/", "", false},
                                            {"share/page.txt", "page", false},
                                            {"wordmere-zuno", new_exe, true}},
                                           folder / "scratch.zip");
    write_file(folder / "installer", installer);
    write_file(folder / "record", "");
    ASSERT_EQ(testing::run_program({app.string(), (folder / "record").string(),
                                    (folder / "installer").string(), "folder"}),
              0);
    EXPECT_EQ(read_file(folder / "record"), "old 1\nnew 2\n");
    EXPECT_EQ(read_file(folder / "install" / "share" / "page.txt"), "page");
    EXPECT_FALSE(fs::exists(folder / "install" / "old-only.txt"));
    EXPECT_EQ(read_file(folder / "install.previous" / "old-only.txt"), "old");
    // Nothing but the two folders and the test's own files is left.
    for (const auto& e : fs::directory_iterator(folder.path())) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".wordmere-update-")) << e.path();
    }
}

TEST(Install, UnsafeFolderArchivesLeaveTheOldBuild) {
    storage::testing::TempFolder folder;
    const fs::path app = folder / "install" / "wordmere-zuno";
    copy_executable(app);
    const std::vector<
        std::pair<const char*, std::vector<std::tuple<std::string, std::string, bool>>>>
        cases = {
            {"a parent step", {{"../evil", "x", false}, {"wordmere-zuno", "new", true}}},
            {"an absolute name", {{"/evil", "x", false}, {"wordmere-zuno", "new", true}}},
            {"no executable", {{"other", "x", true}}},
        };
    for (const auto& [name, entries] : cases) {
        const auto zip = make_zip(entries, folder / "scratch.zip");
        const auto got = install_build({InstallLayout::folder, app}, bytes_of(zip));
        EXPECT_FALSE(got) << name;
        EXPECT_EQ(read_file(app), probe_bytes()) << name;
        EXPECT_FALSE(fs::exists(folder / "evil")) << name;
    }
    const std::string not_zip = "not a zip";
    EXPECT_FALSE(install_build({InstallLayout::folder, app}, bytes_of(not_zip)));
}

TEST(Install, PreflightBeforeTheProfileCloses) {
    storage::testing::TempFolder folder;
    const fs::path app = folder / "install" / "wordmere-zuno";
    copy_executable(app);
    const auto free_bytes = [](std::uint64_t n) {
        return [n](const fs::path&) -> Result<std::uint64_t> { return n; };
    };
    EXPECT_TRUE(preflight_install({InstallLayout::single_file, app}, 500, free_bytes(1000)));
    EXPECT_TRUE(preflight_install({InstallLayout::folder, app}, 500, free_bytes(1000)));
    EXPECT_EQ(
        preflight_install({InstallLayout::single_file, app}, 500, free_bytes(999)).error().code,
        code::core_space_insufficient);
    EXPECT_EQ(preflight_install({InstallLayout::none, app}, 500, free_bytes(1000)).error().code,
              code::core_updater_unconfigured);
    EXPECT_EQ(
        preflight_install({InstallLayout::single_file, folder / "install"}, 500, free_bytes(1000))
            .error()
            .code,
        code::core_install_failed);
    if (::geteuid() != 0) {
        // Without the right to write where the new build goes.
        fs::permissions(folder / "install", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(preflight_install({InstallLayout::single_file, app}, 500, free_bytes(1000))
                      .error()
                      .code,
                  code::core_install_failed);
        fs::permissions(folder / "install", fs::perms::owner_all);
    }
}

TEST(Restart, TheRestartExecutableDefaultsToThisProgram) {
    EXPECT_EQ(restart_executable(), "/proc/self/exe");
}

}  // namespace
}  // namespace wordmere::update
