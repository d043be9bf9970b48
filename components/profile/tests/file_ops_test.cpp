/*
 * Exercises the file primitives under backup and restore: resolving and comparing paths,
 * measuring, copying, hashing, flushing, and reading a schema version. Each test uses real files
 * in its own temporary folder or plain path values. Two rules recur: links are refused rather than
 * followed, and existing files are not overwritten.
 */
#include "wordmere/profile/file_ops.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "profile_fixture.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::profile {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using storage::testing::TempFolder;
using testing::RawDb;
using testing::read_file;
using testing::write_file;

TEST(ResolveProfilePath, CreatesAndCanonicalisesTheParentOnly) {
    TempFolder tmp;
    // The ".." is folded away, so "a/b/../b/profile" becomes "a/b/profile". The parent is created
    // on the way, while the last component is only named, which lets a caller still see whether
    // the profile exists.
    const auto r = resolve_profile_path(tmp.path() / "a" / "b" / ".." / "b" / "profile");
    ASSERT_TRUE(r.has_value()) << r.error().to_text();
    EXPECT_EQ(*r, fs::canonical(tmp.path()) / "a" / "b" / "profile");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b"));
    EXPECT_FALSE(fs::exists(*r));
    // A trailing separator names the same folder.
    EXPECT_EQ(resolve_profile_path(tmp.path() / "a" / "p/").value(),
              fs::canonical(tmp.path()) / "a" / "p");
}

TEST(ResolveProfilePath, RefusesPathsThatNameNoFolder) {
    // None of these ends in a name that could be a folder inside a parent: a bare root, an empty
    // path, and a path that ends in "..".
    for (const fs::path& p : {fs::path("/"), fs::path(""), fs::path("/tmp/..")}) {
        const auto r = resolve_profile_path(p);
        ASSERT_FALSE(r.has_value()) << p;
        EXPECT_EQ(r.error().code, code::profile_backup_invalid) << p;
        EXPECT_EQ(r.error().message, kInvalidBackupMessage);
    }
}

TEST(MeasurePathSize, AddsFilesAndRefusesLinks) {
    TempFolder tmp;
    // A path that does not exist measures zero instead of failing, so optional parts can be summed
    // without checking for them first.
    EXPECT_EQ(measure_path_size(tmp / "missing").value(), 0u);
    write_file(tmp / "d" / "x", "12345");
    write_file(tmp / "d" / "e" / "y", "123");
    // 5 bytes in x and 3 in e/y; folders themselves add nothing.
    EXPECT_EQ(measure_path_size(tmp / "d").value(), 8u);
    // A link whose target is missing cannot be looked at through: it counts nothing.
    fs::create_symlink(tmp / "nowhere", tmp / "d" / "dangling");
    EXPECT_EQ(measure_path_size(tmp / "d").value(), 8u);
    fs::create_directory_symlink(tmp / "d" / "e", tmp / "d" / "link");
    // The link's target lies in the same tree and was already counted, yet the whole measurement
    // fails instead of skipping the link.
    EXPECT_EQ(measure_path_size(tmp / "d").error().code, code::profile_backup_invalid);
}

TEST(CopySqliteDatabase, TakesCommitsStillInTheWriteAheadLog) {
    TempFolder tmp;
    // Kept open across the copy, because closing the last connection would checkpoint the log and
    // leave nothing to prove.
    RawDb source(tmp / "src.sqlite");
    source.sql("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    source.sql("CREATE TABLE t(x); INSERT INTO t VALUES (1),(2),(3);");
    ASSERT_GT(fs::file_size(tmp / "src.sqlite-wal"), 0u);
    ASSERT_TRUE(copy_sqlite_database(tmp / "src.sqlite", tmp / "dst.sqlite").has_value());
    // The copy has to be complete as a single file, with no log beside it.
    EXPECT_FALSE(fs::exists(tmp / "dst.sqlite-wal"));
    RawDb copy(tmp / "dst.sqlite");
    EXPECT_EQ(copy.count("SELECT count(*) FROM t"), 3);
    // Header bytes 18 and 19: 1 is a rollback journal, 2 a write-ahead log.
    EXPECT_EQ(read_file(tmp / "dst.sqlite").substr(18, 2), std::string("\x01\x01"));
}

TEST(CopySqliteDatabase, SkipsAMissingSourceAndRefusesAFolder) {
    TempFolder tmp;
    // A source that does not exist is a success that creates nothing, so a caller can copy an
    // optional catalog unconditionally.
    EXPECT_TRUE(copy_sqlite_database(tmp / "missing", tmp / "dst").has_value());
    EXPECT_FALSE(fs::exists(tmp / "dst"));
    fs::create_directory(tmp / "dir");
    EXPECT_EQ(copy_sqlite_database(tmp / "dir", tmp / "dst").error().code,
              code::profile_backup_invalid);
    write_file(tmp / "real", "x");
    // The link is refused even though its target is a regular file.
    fs::create_symlink(tmp / "real", tmp / "link");
    EXPECT_EQ(copy_sqlite_database(tmp / "link", tmp / "dst").error().code,
              code::profile_backup_invalid);
}

TEST(CopySqliteDatabase, StepsStayBoundedForSmallPages) {
    struct Case {
        int page_size;
        int pages;
    };
    // Small pages are raised to 512 KiB a step: 1024 * 512 and 512 * 1024 both give that, as does
    // 4096 * 128. Larger pages keep the count of 128, so 65536 * 128 makes 8 MiB.
    for (const Case c : {Case{4096, 128}, Case{65536, 128}, Case{1024, 512}, Case{512, 1024}}) {
        EXPECT_EQ(backup_pages_per_step(c.page_size), c.pages) << c.page_size;
    }
}

TEST(CopyTree, CopiesFoldersAndKeepsReadOnlyFilesReadOnly) {
    TempFolder tmp;
    // An empty folder has no file that would cause it to be created, so the copy must handle
    // folders in their own right.
    fs::create_directories(tmp / "src" / "empty");
    write_file(tmp / "src" / "a" / "file", "content");
    ::chmod((tmp / "src" / "a" / "file").c_str(), 0444);
    ASSERT_TRUE(copy_tree(tmp / "src", tmp / "dst").has_value());
    EXPECT_TRUE(fs::is_directory(tmp / "dst" / "empty"));
    EXPECT_EQ(read_file(tmp / "dst" / "a" / "file"), "content");
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "dst" / "a" / "file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    // Without root privileges a 0444 file cannot be opened for writing, so flushing must not
    // depend on write access.
    EXPECT_TRUE(flush_file(tmp / "dst" / "a" / "file").has_value());
    EXPECT_TRUE(flush_tree(tmp / "dst").has_value());
}

TEST(CopyTree, RefusesLinksAnywhereAndNeverOverwrites) {
    TempFolder tmp;
    write_file(tmp / "src" / "file", "x");
    // The link sits below the folder being copied, so checking the top path alone would not find
    // it.
    fs::create_symlink(tmp / "src" / "file", tmp / "src" / "z-link");
    EXPECT_EQ(copy_tree(tmp / "src", tmp / "dst").error().code, code::profile_backup_invalid);
    EXPECT_EQ(flush_tree(tmp / "src").error().code, code::profile_backup_invalid);
    write_file(tmp / "other", "old");
    // A single file is also a valid source for copy_tree. The existing target gives an I/O error
    // and keeps its old content.
    EXPECT_EQ(copy_tree(tmp / "src" / "file", tmp / "other").error().code, code::io_error);
    EXPECT_EQ(read_file(tmp / "other"), "old");
}

TEST(HashFile, EmptyFileAndContent) {
    TempFolder tmp;
    write_file(tmp / "empty", "");
    const auto empty = hash_file(tmp / "empty").value();
    // The well-known SHA-256 digest of empty input.
    EXPECT_EQ(empty.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(empty.bytes, 0u);
    // The digest of a 200000 byte file must equal the digest of the same bytes taken from memory.
    const std::string big(200000, 'q');
    write_file(tmp / "big", big);
    const auto h = hash_file(tmp / "big").value();
    EXPECT_EQ(h.sha256, base::sha256_hex(big).value());
    EXPECT_EQ(h.bytes, big.size());
    EXPECT_EQ(hash_file(tmp / "missing").error().code, code::file_not_found);
}

TEST(WriteNewFile, RefusesAnExistingFile) {
    TempFolder tmp;
    ASSERT_TRUE(write_new_file(tmp / "f", "bytes").has_value());
    EXPECT_EQ(read_file(tmp / "f"), "bytes");
    EXPECT_FALSE(write_new_file(tmp / "f", "other").has_value());
    EXPECT_EQ(read_file(tmp / "f"), "bytes");
}

TEST(ReadSchemaVersion, MissingIsZeroAndANonDatabaseFails) {
    TempFolder tmp;
    EXPECT_EQ(read_schema_version(tmp / "missing").value(), 0u);
    {
        // The inner scope closes the connection, so the version is read from a database nobody has
        // open.
        RawDb db(tmp / "db");
        db.sql("PRAGMA user_version=7");
    }
    EXPECT_EQ(read_schema_version(tmp / "db").value(), 7u);
    // Without a SQLite header the file is a database error. Reporting version 0 would make it look
    // like a catalog that does not exist.
    write_file(tmp / "text", std::string(4096, 'x'));
    EXPECT_EQ(read_schema_version(tmp / "text").error().code, code::database_error);
}

TEST(PathWithin, ComparesWholeComponents) {
    EXPECT_TRUE(path_within("/a/b", "/a/b"));
    EXPECT_TRUE(path_within("/a/b/c", "/a/b/"));
    // "/a/bc" starts with the text "/a/b" but is a different folder, so a string prefix test would
    // be wrong here.
    EXPECT_FALSE(path_within("/a/bc", "/a/b"));
    EXPECT_FALSE(path_within("/a", "/a/b"));
}

TEST(VolumeFreeSpace, AnswersForAFolder) {
    TempFolder tmp;
    EXPECT_TRUE(volume_free_space(tmp.path()).has_value());
    EXPECT_EQ(volume_free_space(tmp / "missing").error().code, code::file_not_found);
}

}  // namespace
}  // namespace wordmere::profile
