/*
 * Exercises, on real files, the steps that take a picked path into an import: telling an archive
 * from other sources, copying a file into a staging folder, creating a folder and resolving a
 * path. Failures are checked by error code and in some cases by message too. The staging tests
 * create the target folder themselves and pass a session flag, whose true value makes the copy
 * fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/file_staging.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using storage::testing::read_file;
using storage::testing::TempFolder;
using storage::testing::write_file;

// A .zip extension is enough in any letter case, whatever the content. Otherwise the first four
// bytes decide: PK followed by 3 4, 5 6 or 7 8 is an archive. PK with 1 2, a two-byte file and an
// empty one are not, and none of them is an error.
TEST(SourceKind, TellsArchivesByNameOrSignature) {
    TempFolder dir;
    struct Case {
        const char* name;
        std::string bytes;
        bool archive;
    } cases[] = {
        {"Words.ZIP", "not a zip at all", true},
        {"words.bin", std::string("PK\x03\x04rest", 8), true},
        {"end.bin", std::string("PK\x05\x06", 4), true},
        {"span.bin", std::string("PK\x07\x08", 4), true},
        {"short.bin", "PK", false},
        {"other.bin", std::string("PK\x01\x02", 4), false},
        {"words.dsl", "#NAME", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        auto kind = check_source_kind(dir / c.name);
        ASSERT_TRUE(kind) << c.name;
        EXPECT_EQ(*kind, c.archive) << c.name;
    }
}

TEST(SourceKind, AFolderIsNoArchiveAndALinkIsRefused) {
    TempFolder dir;
    fs::create_directory(dir / "x.zip");
    EXPECT_EQ(check_source_kind(dir / "x.zip"), false);

    // The link leads to a folder that was accepted above, so the refusal is for the link itself.
    fs::create_directory_symlink(dir / "x.zip", dir / "link");
    auto linked = check_source_kind(dir / "link");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, code::invalid_source);
    EXPECT_EQ(linked.error().message, "Выберите обычный файл или каталог");

    auto missing = check_source_kind(dir / "absent.zip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, code::file_not_found);
}

TEST(FileStaging, StagesACopyThatLaterEditsDoNotReach) {
    TempFolder dir;
    fs::create_directory(dir / "staging");
    const std::string content(200'000, 'w');
    write_file(dir / "words.dsl", content);
    SessionClosedFlag closed{false};

    auto staged = stage_file_source(dir / "words.dsl", dir / "staging", closed);
    ASSERT_TRUE(staged) << staged.error().to_text();
    EXPECT_EQ(*staged, dir / "staging" / "words.dsl");
    EXPECT_EQ(read_file(*staged), content);

    // An edit in place, as an editor that rewrites the file's own blocks makes it.
    {
        // Opening for reading and writing together does not truncate, so the bytes change within
        // the same file, and a staged hard link would show the edit.
        std::fstream edit(dir / "words.dsl", std::ios::in | std::ios::out | std::ios::binary);
        edit.seekp(10);
        edit.write("EDITED", 6);
    }
    EXPECT_EQ(read_file(*staged), content);
    struct stat st {};
    ASSERT_EQ(::stat(staged->c_str(), &st), 0);
    // A link count of one means that no other name, the source included, shares the staged file's
    // data as a hard link.
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST(FileStaging, RefusesWhatCannotBeStaged) {
    TempFolder dir;
    fs::create_directory(dir / "staging");
    write_file(dir / "words.dsl", "#NAME");
    write_file(dir / "staging" / "taken.dsl", "old");
    write_file(dir / "taken.dsl", "new");
    fs::create_symlink(dir / "words.dsl", dir / "link.dsl");
    SessionClosedFlag open{false};
    SessionClosedFlag closed{true};

    struct Case {
        const char* name;
        fs::path source;
        // Refers to one of the two flags above, which have to outlive the cases; true means the
        // session is closed.
        const SessionClosedFlag& flag;
        std::string_view code;
        const char* message;
    } cases[] = {
        {"closed session", dir / "words.dsl", closed, code::module_session_closed,
         "Окно импорта закрыто"},
        {"no last component", dir.path() / "..", open, code::invalid_source, "Нет имени файла"},
        {"existing target", dir / "taken.dsl", open, code::io_error, nullptr},
        {"missing source", dir / "absent.dsl", open, code::file_not_found, nullptr},
        {"link", dir / "link.dsl", open, code::invalid_source, nullptr},
        {"folder", dir / "staging", open, code::io_error, nullptr},
    };
    for (const auto& c : cases) {
        auto staged = stage_file_source(c.source, dir / "staging", c.flag);
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(staged.error().code, c.code) << c.name;
        // A null message means that only the code is checked.
        if (c.message) {
            EXPECT_EQ(staged.error().message, c.message) << c.name;
        }
    }
    EXPECT_EQ(read_file(dir / "staging" / "taken.dsl"), "old");
    // Of the cases above, only the closed session aims at this name, so it must fail without
    // leaving a file there.
    EXPECT_FALSE(fs::exists(dir / "staging" / "words.dsl"));
}

TEST(Folders, CreateExactlyOneAndResolveLinks) {
    TempFolder dir;
    // A folder that already exists is an error, not a success, and a missing parent is not created
    // on the way.
    ASSERT_TRUE(create_folder(dir / "download"));
    auto again = create_folder(dir / "download");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, code::io_error);
    EXPECT_EQ(again.error().message, "Не удалось прочитать или записать локальные данные");
    auto orphan = create_folder(dir / "missing" / "download");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().code, code::file_not_found);

    fs::create_directory_symlink(dir / "download", dir / "alias");
    auto canonical = canonical_path(dir / "alias" / ".");
    ASSERT_TRUE(canonical);
    // Compared with the canonical form, since the temporary folder's own path may run through
    // links.
    EXPECT_EQ(*canonical, fs::canonical(dir / "download"));
    EXPECT_EQ(canonical_path(dir / "nothing").error().code, code::file_not_found);
}

}  // namespace
}  // namespace wordmere::sources
