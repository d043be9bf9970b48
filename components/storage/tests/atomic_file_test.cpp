/*
 * Tests that an atomic write leaves either the old or the new content at its target, and that
 * temporary folders get the right names and lifetimes. The write tests work in a fresh folder and
 * mostly end by checking that no temporary folder stayed beside the target, after failures as well
 * as successes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "wordmere/storage/atomic_file.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::storage {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Looks only at the direct children of `dir`, by the prefix of their names.
int leftover_temp_folders(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(".atomicwrite")) ++n;
    }
    return n;
}

// A bare file name has an empty parent path; the folder must then be "." so that it can be used as
// a path.
TEST(AtomicFile, FolderOfTheTarget) {
    EXPECT_EQ(AtomicFile::make("/a/b/c.json").folder(), fs::path("/a/b"));
    EXPECT_EQ(AtomicFile::make("c.json").folder(), fs::path("."));
    EXPECT_EQ(AtomicFile::make("c.json").target(), fs::path("c.json"));
}

TEST(AtomicFile, CreatesReplacesAndEmpties) {
    TempFolder dir;
    const auto target = AtomicFile::make(dir / "state.json");
    ASSERT_TRUE(atomic_write_file(target, std::string_view("first")).has_value());
    EXPECT_EQ(read_file(dir / "state.json"), "first");
    ASSERT_TRUE(atomic_write_file(target, std::string_view("second, longer")).has_value());
    EXPECT_EQ(read_file(dir / "state.json"), "second, longer");
    // Empty content must leave an existing file of size 0, not remove the target or keep the old
    // text.
    ASSERT_TRUE(atomic_write_file(target, std::string_view()).has_value());
    EXPECT_TRUE(fs::exists(dir / "state.json"));
    EXPECT_EQ(fs::file_size(dir / "state.json"), 0u);
    EXPECT_EQ(leftover_temp_folders(dir.path()), 0);
}

TEST(AtomicFile, BareNameUsesTheCurrentFolder) {
    TempFolder dir;
    const auto old = fs::current_path();
    fs::current_path(dir.path());
    const auto r = atomic_write_file(AtomicFile::make("bare.txt"), std::string_view("x"));
    // Restored before the assertion, because a failed ASSERT returns from the test at once and
    // would leave the process in a folder that is about to be deleted.
    fs::current_path(old);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(read_file(dir / "bare.txt"), "x");
    EXPECT_EQ(leftover_temp_folders(dir.path()), 0);
}

TEST(AtomicFile, ReaderSeesOldOrNewNeverAMix) {
    TempFolder dir;
    const auto path = dir / "shared.txt";
    // The two contents differ in both letter and length, so a cut or mixed read equals neither. A
    // moment without the file would count as bad too, since read_file then gives an empty string.
    const std::string a(100000, 'a');
    const std::string b(70000, 'b');
    write_file(path, a);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string seen = read_file(path);
            if (seen != a && seen != b) ++bad;
        }
    });
    const auto target = AtomicFile::make(path);
    for (int i = 0; i < 200; ++i) {
        // Even rounds write `b` and odd ones `a`; the file starts as `a`, so each of the 200
        // writes changes the content.
        ASSERT_TRUE(atomic_write_file(target, std::string_view(i % 2 ? a : b)).has_value());
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(leftover_temp_folders(dir.path()), 0);
}

// A file cannot replace a folder, so the write must fail with that error, leave the folder's
// content alone and still clear away its own temporary folder.
TEST(AtomicFile, TargetThatIsAFolderFailsAndStays) {
    TempFolder dir;
    fs::create_directory(dir / "target");
    write_file(dir / "target" / "inside", "keep");
    auto r = atomic_write_file(AtomicFile::make(dir / "target"), std::string_view("new"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::errc::is_a_directory);
    EXPECT_EQ(read_file(dir / "target" / "inside"), "keep");
    EXPECT_EQ(leftover_temp_folders(dir.path()), 0);
}

TEST(AtomicFile, MissingFolderFailsBeforeWriting) {
    TempFolder dir;
    auto r = atomic_write_file(AtomicFile::make(dir / "missing" / "x"), std::string_view("new"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
    // The missing parent must not be created as a side effect of the failed write.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(TempDir, NamesAndRelease) {
    TempFolder dir;
    fs::path made;
    {
        auto t = create_temp_dir_for(".wordmere-relocate-", "", 6, dir.path());
        ASSERT_TRUE(t.has_value());
        made = t->path();
        const auto name = made.filename().string();
        ASSERT_EQ(name.size(), std::string(".wordmere-relocate-").size() + 6);
        // 19 is the length of the prefix ".wordmere-relocate-", so the loop sees just the six
        // random characters.
        for (const char c : name.substr(19))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
        // A file and a subfolder make sure that the removal at the end of the scope is recursive.
        write_file(made / "f", "x");
        fs::create_directory(made / "sub");
    }
    EXPECT_FALSE(fs::exists(made));
    {
        auto t = create_temp_dir("keep", ".d", 3, dir.path());
        ASSERT_TRUE(t.has_value());
        made = t->path();
        EXPECT_TRUE(made.filename().string().ends_with(".d"));
        // After keep() the object no longer deletes its folder, which must outlive the scope; the
        // outer TempFolder clears it away.
        t->keep();
    }
    EXPECT_TRUE(fs::is_directory(made));
}

// With no random characters the name is exactly "fixed", so a second call has no other name to try
// and must report that it exists. `first` is still alive at that point and keeps its folder in
// place.
TEST(TempDir, ZeroLengthTriesOnceAndMissingParentFails) {
    TempFolder dir;
    auto first = create_temp_dir("fixed", "", 0, dir.path());
    ASSERT_TRUE(first.has_value());
    auto second = create_temp_dir("fixed", "", 0, dir.path());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), std::errc::file_exists);
    auto missing = create_temp_dir("x", "", 6, dir / "nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace wordmere::storage
