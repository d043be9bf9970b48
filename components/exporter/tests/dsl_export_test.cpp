/*
 * Exports small packages built on the spot and compares the files byte for byte, with the reported
 * percents and the error codes. The fixture holds a temporary folder for both the package and the
 * output. Several tests use 1000 entries so that pages are converted in parallel, and check that
 * order, percents, first error and cancellation look as if the work were done in sequence. Others
 * change the database behind the manifest's back to see what the package check stops.
 */
#include "wordmere/exporter/dsl_export.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <sqlite3.h>

#include <map>

#include "export_fixture.hpp"
#include "wordmere/model/codes/exporter.hpp"
#include "wordmere/model/search_form.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"

namespace wordmere::exporter {
namespace {

using namespace testing;
namespace code = model::code;
using storage::testing::read_file;
using storage::testing::TempFolder;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct ArchiveEntry {
    std::string bytes;
    zip_uint16_t method = 0;
    time_t mtime = 0;
};

// Reads each entry whole into memory, keyed by name. The map sorts the names, so the order inside
// the archive is not tested. An archive that cannot be opened records a failure and gives an empty
// map.
std::map<std::string, ArchiveEntry> read_archive(const fs::path& path) {
    std::map<std::string, ArchiveEntry> out;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr) << path;
    if (archive == nullptr) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        ArchiveEntry entry;
        entry.method = st.comp_method;
        entry.mtime = st.mtime;
        entry.bytes.resize(st.size);
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, entry.bytes.data(), st.size);
        zip_fclose(file);
        out[st.name] = std::move(entry);
    }
    zip_close(archive);
    return out;
}

class DslExportTest : public ::testing::Test {
  protected:
    // Writes the package, opens it and exports it into output(). That folder is created here
    // first, since the writer is given an existing one. A null percents pointer means that the
    // test does not look at progress.
    model::Result<void> run(const PackageContent& content, std::vector<int>* percents = nullptr,
                            const CancelToken& cancel = {}) {
        auto package = open_package(write_package(dir_.path(), content));
        fs::create_directories(output());
        return write_dsl_export(package, output(), cancel, [percents](std::uint8_t p) {
            if (percents) percents->push_back(p);
        });
    }
    fs::path output() const { return dir_.path() / "out"; }
    std::string dsl() const { return read_file(output() / "dictionary.dsl"); }

    TempFolder dir_;
};

TEST_F(DslExportTest, WritesHeaderEntriesAnnotationAndArchive) {
    // One package covers several header rules. The quotes in the title are escaped and its line
    // feed becomes a space, and a contents language of blanks gives no line. Of the headwords
    // "cat", "cat" and "the  cat", the repeat is dropped and the double space shrinks to one.
    PackageContent content;
    content.metadata.title = "My \"Dict\"\nline";
    content.metadata.index_language = "English";
    content.metadata.contents_language = "  ";
    content.metadata.description = "About [this] dictionary";
    content.entries = {
        entry({"cat", "cat", "the  cat"}, "<p>a <b>pet</b></p><img src=\"img/c.png\">", 0),
        entry({"dog (n)"}, "", 1)};
    // One key has a backslash, expected as "img/c.png" in the archive and in the [s] tag alike.
    content.resources = {{"img\\c.png", "PNGDATA"}, {"snd/bark.wav", std::string(100000, 'w')}};
    ASSERT_TRUE(run(content));

    EXPECT_EQ(dsl(), std::string(kBom) +
                         "#NAME \"My \\\"Dict\\\" line\"\n"
                         "#INDEX_LANGUAGE \"English\"\n"
                         "cat\n"
                         "the cat\n"
                         " a [b]pet[/b]\n"
                         " [s]img/c.png[/s]\n"
                         "dog \\(n\\)\n"
                         " [m1][/m]\n");
    EXPECT_EQ(read_file(output() / "dictionary.ann"),
              std::string(kBom) + "About \\[this\\] dictionary");

    const auto archive = read_archive(output() / "dictionary.dsl.files.zip");
    ASSERT_EQ(archive.size(), 2u);
    EXPECT_EQ(archive.at("img/c.png").bytes, "PNGDATA");
    EXPECT_EQ(archive.at("snd/bark.wav").bytes, std::string(100000, 'w'));
    for (const auto& [name, entry] : archive) {
        EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << name;
        struct tm local {};
        localtime_r(&entry.mtime, &local);
        // tm_year counts from 1900 and tm_mon from 0, so this is 1 January 1980, the earliest date
        // a zip entry can hold. A fixed date keeps the time of the export out of the archive.
        EXPECT_EQ(local.tm_year, 80) << name;
        EXPECT_EQ(local.tm_mon, 0) << name;
        EXPECT_EQ(local.tm_mday, 1) << name;
    }
}

TEST_F(DslExportTest, LeavesOutBlankAnnotationAndEmptyArchive) {
    PackageContent content;
    content.metadata.description = model::strip_converter_credit("") + " \n ";
    content.entries = {entry({"word"}, "<p>text</p>")};
    ASSERT_TRUE(run(content));
    // The .dsl file must stand alone: neither an annotation nor an archive is created just to be
    // empty.
    EXPECT_EQ(names_in(output()), std::vector<std::string>{"dictionary.dsl"});
    EXPECT_EQ(dsl(), std::string(kBom) + "word\n text\n");
}

TEST_F(DslExportTest, UnsafeResourceKeysAreNeitherArchivedNorReferenced) {
    // Written as safe keys, then changed: the package writer would refuse them.
    storage::testing::DirectPackage package(dir_.path() / "direct");
    // A step up to the parent folder, an empty path part and a drive letter.
    const char* keys[] = {"../up.png", "a//b.png", "C:x.png"};
    for (const char* key : keys) {
        const std::string id = package.add_resource("safe.png", key);
        package.sql(std::string("UPDATE resources SET key='") + key + "', folded_key='" + key +
                    "' WHERE resource_id='" + id + "'");
    }
    package.add_entry(entry({"w"}, "<img src=\"../up.png\"><img src=\"a//b.png\">x"));
    package.close();
    auto reader = open_package(dir_.path() / "direct");
    fs::create_directories(output());
    ASSERT_TRUE(write_dsl_export(reader, output(), {}, {}));
    // Both images disappear without a tag, and with no resource fit for the archive the zip file
    // is not created at all.
    EXPECT_EQ(dsl(), std::string(kBom) + "w\n x\n");
    EXPECT_FALSE(fs::exists(output() / "dictionary.dsl.files.zip"));
}

TEST_F(DslExportTest, ReportsPercentsPerPageThenNinetyNine) {
    PackageContent content;
    content.entries = numbered_entries(100);
    std::vector<int> percents;
    ASSERT_TRUE(run(content, &percents));
    // Pages hold 32 entries and the entries account for 85 percent: 32 * 85 / 100 = 27, then 64
    // gives 54, 96 gives 81 and 100 gives 85. The final 99 comes after the rest is written.
    EXPECT_EQ(percents, (std::vector<int>{27, 54, 81, 85, 99}));
}

// Enough entries for the pages to be read and converted on several threads.
TEST_F(DslExportTest, ManyEntriesComeOutInOrderWithTheirPercents) {
    PackageContent content;
    content.entries = numbered_entries(1000);
    std::vector<int> percents;
    ASSERT_TRUE(run(content, &percents));
    std::string expected(kBom);
    for (int i = 0; i < 1000; ++i)
        expected += "word" + std::to_string(i) + "\n meaning " + std::to_string(i) + "\n";
    EXPECT_EQ(dsl(), expected);
    std::vector<int> pages;
    // The last page is short: written reaches 1024 and is capped at 1000, which gives 85. The
    // bound of 1000 + 32 lets that page in. The first value is 32 * 85 / 1000 = 2.
    for (int written = 32; written < 1000 + 32; written += 32)
        pages.push_back(std::min(85, std::min(written, 1000) * 85 / 1000));
    pages.push_back(99);
    EXPECT_EQ(percents, pages);
}

// Of two entries that fail, the one earlier in source order decides, wherever each is read.
TEST_F(DslExportTest, TheFirstFailureInSourceOrderIsTheResult) {
    struct Case {
        const char* name;
        std::size_t blank_headword;  // an entry whose headwords are all blank
        std::size_t unreadable;      // an entry whose stored record is no entry
        bool headword_first;
    };
    // Entries 300 and 900 lie on pages far apart, so they can be converted at the same time and
    // the later one may well fail first.
    const Case cases[] = {
        {"the headword earlier", 300, 900, true},
        {"the record earlier", 900, 300, false},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        PackageContent content;
        content.entries = numbered_entries(1000);
        content.entries[c.blank_headword] = entry({" "}, "x", c.blank_headword);
        const fs::path path = write_package(dir.path(), content);
        {
            // The block ends the life of db before the file is hashed below.
            auto db =
                storage::DatabaseConnection::open(path / "content.sqlite", SQLITE_OPEN_READWRITE);
            ASSERT_TRUE(db);
            ASSERT_TRUE(db->execute("UPDATE entries SET data='{}' WHERE source_id=?1",
                                    content.entries[c.unreadable].source_id));
        }
        // The manifest is brought in line with the changed database. Otherwise the package check
        // would fail first and neither entry's error would be seen.
        auto manifest = open_package(path).manifest();
        manifest.content_sha256 = storage::file_sha256_hex(path / "content.sqlite").value();
        manifest.content_bytes = fs::file_size(path / "content.sqlite");
        storage::testing::write_manifest(path, manifest);

        auto package = open_package(path);
        fs::create_directories(dir / "out");
        auto result = write_dsl_export(package, dir / "out", {}, {});
        ASSERT_FALSE(result) << c.name;
        // Compares two truths: the code must be invalid_headword exactly when the blank headword
        // comes earlier. For the unreadable record any other code will do.
        EXPECT_EQ(result.error().code == code::invalid_headword, c.headword_first)
            << c.name << ": " << result.error().to_text();
    }
}

TEST_F(DslExportTest, AnEntryWithoutUsableHeadwordFails) {
    PackageContent content;
    // Blank headwords are dropped one by one; the error comes when none is left. The good first
    // entry does not save the export.
    content.entries = {entry({"ok"}, "x", 0), entry({" ", "\t"}, "y", 1)};
    auto result = run(content);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::invalid_headword);
    EXPECT_EQ(result.error().message, "У статьи нет заголовка для DSL");
}

TEST_F(DslExportTest, CancellationStopsBeforeTheNextEntry) {
    PackageContent content;
    content.entries = numbered_entries(40);
    CancelToken cancel;
    std::vector<int> percents;
    auto package = open_package(write_package(dir_.path(), content));
    fs::create_directories(output());
    auto result = write_dsl_export(package, output(), cancel, [&](std::uint8_t p) {
        percents.push_back(p);
        cancel.cancel();
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::cancelled);
    // Of 40 entries the first page holds 32, and 32 * 85 / 40 = 68. The callback cancels there, so
    // a second value would mean that the last 8 entries were still written.
    EXPECT_EQ(percents, std::vector<int>{68});
}

// Pages converted ahead of the writer are not written after a cancellation.
TEST_F(DslExportTest, CancellationStopsPagesConvertedAhead) {
    PackageContent content;
    content.entries = numbered_entries(1000);
    CancelToken cancel;
    std::vector<int> percents;
    auto package = open_package(write_package(dir_.path(), content));
    fs::create_directories(output());
    auto result = write_dsl_export(package, output(), cancel, [&](std::uint8_t p) {
        percents.push_back(p);
        cancel.cancel();
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::cancelled);
    // Only the first page's percent may appear, 32 * 85 / 1000 = 2, however many pages were ready
    // by then.
    EXPECT_EQ(percents, std::vector<int>{2});
}

TEST_F(DslExportTest, CancellationWhileArchivingResources) {
    PackageContent content;
    content.entries = {entry({"w"}, "x")};
    content.resources = {{"big.bin", std::string(300000, 'b')}};
    auto package = open_package(write_package(dir_.path(), content));
    fs::create_directories(output());
    CancelToken cancel;
    // The entries are all written when the last page's percent comes.
    auto result = write_dsl_export(package, output(), cancel, [&](std::uint8_t p) {
        // 85 marks the end of the entries, so the cancellation takes effect while the resource is
        // still to be archived.
        if (p == 85) cancel.cancel();
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::cancelled);
}

TEST_F(DslExportTest, ADamagedPackageIsRefusedBeforeWriting) {
    PackageContent content;
    content.entries = {entry({"w"}, "x")};
    const fs::path path = write_package(dir_.path(), content);
    {
        auto db = storage::DatabaseConnection::open(path / "content.sqlite", SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db);
        // The manifest is left as it was, so its checksum no longer fits the database. Opening the
        // package still succeeds; the export must find the damage.
        ASSERT_TRUE(db->execute("UPDATE entries SET display_headword='changed'"));
    }
    auto package = open_package(path);
    fs::create_directories(output());
    auto result = write_dsl_export(package, output(), {}, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::checksum_mismatch);
    EXPECT_TRUE(names_in(output()).empty());
}

// The entries are written while the package is checked; what the caller sees still waits for
// the check: no file, no percent, and its failure before any entry's.
TEST_F(DslExportTest, TheCheckDecidesBeforeAnyEntryIsSeen) {
    PackageContent content;
    content.entries = numbered_entries(1000);
    // Entry 10 is on the first page and would fail with invalid_headword. The damaged database
    // must win over it, although the check may finish later.
    content.entries[10] = entry({" "}, "x", 10);
    const fs::path path = write_package(dir_.path(), content);
    {
        auto db = storage::DatabaseConnection::open(path / "content.sqlite", SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->execute("UPDATE entries SET display_headword='changed'"));
    }
    auto package = open_package(path);
    fs::create_directories(output());
    std::vector<int> percents;
    auto result =
        write_dsl_export(package, output(), {}, [&](std::uint8_t p) { percents.push_back(p); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::checksum_mismatch);
    // No progress may be reported for a package that is then refused, and the folder must end up
    // empty.
    EXPECT_TRUE(percents.empty());
    EXPECT_TRUE(names_in(output()).empty());
}

// "dictionary.dsl" is created or truncated: a file of that name already there is replaced.
TEST_F(DslExportTest, AFileInTheWayIsReplaced) {
    PackageContent content;
    content.entries = {entry({"w"}, "x")};
    auto package = open_package(write_package(dir_.path(), content));
    fs::create_directories(output());
    // Far longer than the new content, so that bytes left over from the old file would show in the
    // comparison.
    storage::testing::write_file(output() / "dictionary.dsl", std::string(20000, 'z'));
    ASSERT_TRUE(write_dsl_export(package, output(), {}, {}));
    EXPECT_EQ(dsl(), std::string(kBom) + "w\n x\n");
}

}  // namespace
}  // namespace wordmere::exporter
