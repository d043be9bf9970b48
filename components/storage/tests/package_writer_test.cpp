/*
 * Runs a package writer against real temporary folders: entries, dictionary metadata and resource
 * files go in, `finish` consumes the writer and returns a manifest, and the tests then look at the
 * folder, at raw rows of `content.sqlite` and at what the package reader gives back. Refusals
 * arrive as error values compared with `model::code`, and several tests go on using the writer
 * after a refusal to show that the refused item left no trace. Some tests disturb a running import
 * by a cancel token, a file size limit or a replaced folder, and expect no manifest afterwards.
 * The last group imports a dictionary twice, giving the second writer a reader of the first
 * package, and checks which entry ids carry over.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "wordmere/storage/package_format.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/package_verify.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::storage {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::sample_entry;
using testing::TempFolder;
using testing::write_file;

// The dictionary id is fixed to "dict", so a `previous` reader must belong to a "dict" package or
// creation is refused. The reader is handed over by pointer; callers keep it alive until `finish`.
// The check is an EXPECT because the fatal ASSERT macros only work in functions that return void.
PackageWriter make_writer(const fs::path& staging, PackageReader* previous = nullptr,
                          const std::string& version = "v1") {
    auto w =
        PackageWriter::create(staging, model::PackageMetadata::make("dict", version), previous);
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().to_text());
    return std::move(*w);
}

// Collects the first column of every row as text. SQLite converts numbers on the way, so counts
// are compared as strings such as "4097". Each call opens its own read-only connection, so it sees
// only what the writer has left on disk.
std::vector<std::string> column(const fs::path& db, const std::string& sql) {
    auto conn = DatabaseConnection::open(db, SQLITE_OPEN_READONLY);
    std::vector<std::string> out;
    auto stmt = conn->prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    (void)stmt->for_each_row([&](const Row& r) -> DbResult<void> {
        // `sqlite3_column_text` gives a null pointer for SQL NULL, from which no `std::string` may
        // be built, hence the "NULL" text. The pointer lasts only until the next step of the
        // statement; `push_back` copies the characters in time.
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(r.raw(), 0));
        out.push_back(t == nullptr ? "NULL" : t);
        return {};
    });
    return out;
}

std::string one(const fs::path& db, const std::string& sql) {
    auto rows = column(db, sql);
    return rows.empty() ? "<none>" : rows[0];
}

// Fills the optional fields both ways: a zone with and without a tag, a link with and without its
// optional fourth value. Every call builds an equal value, so tests can add one copy and compare
// the stored entry with another.
model::ImportedEntry rich_entry() {
    auto e = sample_entry("rich", "Word");
    // The second string is a search form that is not normal: outer spaces, a capital and a
    // no-break space (bytes C2 A0). The `normalized` column must hold "word two" for it, while the
    // entry's own JSON keeps the string as delivered.
    e.headwords = {{"Word", "  Word\xc2\xa0Two ", model::HeadwordKind::primary},
                   {"word", "word", model::HeadwordKind::expanded}};
    e.zones = {{model::ZoneKind::example, "ex", std::string("ex-tag")},
               {model::ZoneKind::comment, "c", std::nullopt}};
    e.links = {
        {"l1", model::LinkKind::entry, "other", std::nullopt, "see \"other\""},
        {"l2", model::LinkKind::external, "https://example.invalid/", std::string("d"), "site"}};
    return e;
}

TEST(PackageWriter, WritesAPackageThatVerifiesAndReads) {
    TempFolder dir;
    const auto staging = dir / "staging";
    auto writer = make_writer(staging);
    ASSERT_TRUE(writer.entry(rich_entry()).has_value());
    // The third argument names the parent by source id. It has to follow "rich", since a parent
    // must already have been added when its child arrives.
    ASSERT_TRUE(writer.entry(sample_entry("child", "kid", "rich")).has_value());
    model::DictionaryMetadata meta;
    meta.title = "Первый";
    ASSERT_TRUE(writer.metadata(meta).has_value());
    // A second call replaces the first title; the manifest is expected to carry only this one.
    meta.title = "Словарь";
    ASSERT_TRUE(writer.metadata(meta).has_value());
    write_file(dir / "pic", "picture");
    // The content is the seven characters "picture", so the expected "image/png 7" can take its
    // type only from the key's extension, here in capitals. The stored key gains a leading
    // backslash and keeps its letter case.
    ASSERT_TRUE(writer.resource("Img\\Pic.PNG", dir / "pic").has_value());
    // `finish` is called on an rvalue: it uses up the writer, and nothing may be added afterwards.
    auto finished = std::move(writer).finish();
    ASSERT_TRUE(finished.has_value()) << finished.error().to_text();

    const auto& m = finished->manifest;
    EXPECT_EQ(finished->path, staging);
    EXPECT_EQ(m.schema_version, 1u);
    EXPECT_EQ(m.normalization_version, "normalization-v1");
    EXPECT_EQ(m.entries, 2u);
    EXPECT_EQ(m.resources, 1u);
    EXPECT_EQ(m.package.metadata.title, "Словарь");
    // The manifest's size must be that of the database file as it lies there after `finish`;
    // anything that resized the file once the manifest was made would break this.
    EXPECT_EQ(m.content_bytes, fs::file_size(staging / "content.sqlite"));
    EXPECT_EQ(read_file(staging / "manifest.json"), m.to_json_pretty());
    // Nothing else: the files the tables were built in beside the package are gone.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(staging))
        names.push_back(item.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"content.sqlite", "manifest.json", "resources"}));

    const auto db = staging / "content.sqlite";
    EXPECT_EQ(one(db, "SELECT value FROM metadata WHERE key='package'"), m.package.to_json());
    // Kinds are stored as JSON strings, so the double quotes are part of the column value and a
    // query on `kind` has to include them.
    EXPECT_EQ(column(db, "SELECT kind FROM headwords ORDER BY entry_id,ordinal")[0], "\"primary\"");
    EXPECT_EQ(column(db, "SELECT kind FROM zones WHERE text='ex'")[0], "\"example\"");
    EXPECT_EQ(one(db, "SELECT source_tag FROM zones WHERE text='c'"), "NULL");
    // Beside the separate columns, `data` holds the whole link as JSON, and the entry row below
    // does the same. Both must equal `to_json()` character for character.
    EXPECT_EQ(one(db, "SELECT data FROM links WHERE link_id='l1'"),
              rich_entry().links[0].to_json());
    EXPECT_EQ(one(db, "SELECT data FROM entries WHERE source_id='rich'"), rich_entry().to_json());
    // The stored search form is the normal one, whatever the importer delivered.
    EXPECT_EQ(one(db, "SELECT normalized FROM headwords WHERE text='Word'"), "word two");
    // Remap rows come from comparing with an earlier package; this writer was given none.
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM identity_remap"), "0");
    EXPECT_EQ(one(db, "SELECT mime||' '||bytes||' '||key FROM resources"),
              "image/png 7 \\Img\\Pic.PNG");

    auto reader = PackageReader::open(staging);
    ASSERT_TRUE(reader.has_value());
    // An empty cursor starts at the first entry. Pages come in source order, so index 0 is the
    // parent and index 1 the child.
    auto page = reader->entries_page(std::nullopt, 10).value();
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].entry, rich_entry());
    EXPECT_EQ(page[0].entry_id.size(), 36u);
    // In the 8-4-4-4-12 text form of a UUID the third group starts at 8+1+4+1 = 14, and its first
    // digit is the version.
    EXPECT_EQ(page[0].entry_id[14], '4');
    // The parent given as source id "rich" is turned into that entry's id within the package.
    EXPECT_EQ(page[1].parent_id, std::optional<std::string>(page[0].entry_id));
    EXPECT_EQ(reader->find_entries_by_headword("word two", 5)->size(), 1u);
    EXPECT_TRUE(verify_package(*reader).has_value());
}

// Each refusal here happens in `create`, before a writer exists.
TEST(PackageWriter, CreationRefusals) {
    TempFolder dir;
    auto bad_id = PackageWriter::create(dir / "s", model::PackageMetadata::make("a b", "v1"));
    EXPECT_EQ(bad_id.error().code, model::code::invalid_identifier);
    auto bad_version = PackageWriter::create(dir / "s", model::PackageMetadata::make("a", ""));
    EXPECT_EQ(bad_version.error().code, model::code::invalid_identifier);
    // Both refusals above used this path, so identifiers must be checked before the staging folder
    // is made.
    EXPECT_FALSE(fs::exists(dir / "s"));

    fs::create_directories(dir / "exists");
    write_file(dir / "exists" / "keep", "x");
    auto exists = PackageWriter::create(dir / "exists", model::PackageMetadata::make("a", "v"));
    EXPECT_EQ(exists.error().code, model::code::staging_exists);
    EXPECT_EQ(exists.error().message, "Временный пакет уже существует");
    // The refusal must not clear or reuse a folder that was there before: its one file is still
    // present.
    EXPECT_EQ(fs::directory_iterator(dir / "exists")->path().filename(), "keep");

    auto other = testing::write_package(dir / "other", {sample_entry("a", "a")}, {}, "other");
    auto reader = PackageReader::open(other.path);
    // The earlier package belongs to the dictionary "other", the new one to "dict". Ids are
    // carried over only within one dictionary.
    auto mismatch =
        PackageWriter::create(dir / "s2", model::PackageMetadata::make("dict", "v2"), &*reader);
    EXPECT_EQ(mismatch.error().code, model::code::dictionary_mismatch);
    EXPECT_EQ(mismatch.error().message, "Предыдущая версия относится к другому словарю");
}

// A refused entry must leave nothing behind: of the four calls only "a" is accepted, the count
// stays at 1, and the writer can still finish.
TEST(PackageWriter, EntryRefusals) {
    TempFolder dir;
    auto writer = make_writer(dir / "s");
    // "later" has not been added, and a parent is not waited for: it has to come before its
    // children.
    auto orphan = writer.entry(sample_entry("c", "child", "later"));
    EXPECT_EQ(orphan.error().code, model::code::invalid_parent);
    EXPECT_EQ(orphan.error().message, "Не найдена родительская статья");
    ASSERT_TRUE(writer.entry(sample_entry("a", "a")).has_value());
    EXPECT_EQ(writer.entry(sample_entry("a", "again")).error().code, model::code::invalid_data);
    // Two links of one entry share the id "same". Their different targets do not help; link ids
    // must be unique within the entry.
    auto links = sample_entry("l", "l");
    links.links = {{"same", model::LinkKind::entry, "x", std::nullopt, "x"},
                   {"same", model::LinkKind::entry, "y", std::nullopt, "y"}};
    EXPECT_EQ(writer.entry(links).error().code, model::code::invalid_data);
    EXPECT_EQ(writer.entry_count(), 1u);
    ASSERT_TRUE(std::move(writer).finish().has_value());
}

TEST(PackageWriter, EmptyAndCancelled) {
    TempFolder dir;
    {
        auto writer = make_writer(dir / "empty");
        write_file(dir / "r", "bytes");
        // The resource is accepted, yet it does not make a package by itself: `finish` asks for at
        // least one entry.
        ASSERT_TRUE(writer.resource("r.png", dir / "r").has_value());
        auto r = std::move(writer).finish();
        EXPECT_EQ(r.error().code, model::code::empty_dictionary);
        EXPECT_EQ(r.error().message, "Словарь не содержит статей");
    }
    {
        auto writer = make_writer(dir / "cancelled");
        CancelToken token;
        writer.set_cancel_token(token);
        // With one entry accepted before the cancel, `finish` has no empty dictionary to report,
        // so its answer below must come from the token.
        ASSERT_TRUE(writer.entry(sample_entry("a", "a")).has_value());
        token.cancel();
        EXPECT_EQ(writer.entry(sample_entry("b", "b")).error().code, model::code::cancelled);
        // The file "r" from the block above still exists, so this refusal cannot be about a
        // missing file.
        EXPECT_EQ(writer.resource("r.png", dir / "r").error().code, model::code::cancelled);
        EXPECT_EQ(std::move(writer).finish().error().code, model::code::cancelled);
        EXPECT_FALSE(fs::exists(dir / "cancelled" / "manifest.json"));
    }
}

// A cancel that lands while SQLite writes the tables interrupts the statement; the writer still
// answers with the cancellation, not with a database failure.
TEST(PackageWriter, CancelledWhileTheTablesAreWritten) {
    TempFolder dir;
    const auto staging = dir / "s";
    auto writer = make_writer(staging);
    CancelToken token;
    writer.set_cancel_token(token);
    // Many entries make the table writing in `finish` last long enough for the watcher to catch it
    // under way.
    for (int i = 0; i < 20000; ++i) {
        const std::string id = "e" + std::to_string(i);
        ASSERT_TRUE(writer.entry(sample_entry(id, "w" + std::to_string(i))).has_value());
    }
    // The rollback journal exists only while a write transaction is open: from the first table
    // write on. Cancelling then stops a running statement.
    std::atomic<bool> finished{false};
    // `finish` blocks this thread, so a second one looks for the journal and cancels from outside.
    // It leaves its loop either after cancelling or once `finished` is set.
    std::thread watcher([&] {
        while (!finished.load()) {
            if (fs::exists(staging / "content.sqlite-journal")) {
                token.cancel();
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    auto r = std::move(writer).finish();
    // Set before the join: if the journal was never seen, the watcher would otherwise loop forever
    // and `join` would not return.
    finished.store(true);
    watcher.join();
    // Comes first to tell two failures apart: a watcher that missed the journal, and a writer that
    // did not honour the cancel. The assertions wait until after the join because destroying a
    // joinable thread ends the process.
    ASSERT_TRUE(token.is_cancelled());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::cancelled);
    EXPECT_FALSE(fs::exists(staging / "manifest.json"));
    // The interrupted `finish` may leave the unfinished database, but no ".part" work file in the
    // staging folder itself.
    for (const auto& item : fs::directory_iterator(staging))
        EXPECT_NE(item.path().extension(), ".part") << item.path();
}

// The entries are staged on a thread of their own: a failure there comes back from a later
// entry, or from finish, and nothing is finished.
TEST(PackageWriter, AStagingFailureComesBack) {
    TempFolder dir;
    const auto staging = dir / "s";
    auto writer = make_writer(staging);
    // Files of this process may grow to 2 MiB only: the staging file's writes fail from then on.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto restore = [&] { ::setrlimit(RLIMIT_FSIZE, &before); };
    // Writing past the size limit raises SIGXFSZ, which by default kills the process. With the
    // signal ignored the write fails with an error instead, and that error is what the test
    // follows.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // 2 << 20 is 2,097,152 bytes. Only the soft limit is lowered; the hard limit stays, so
    // `restore` can raise the soft one again without privileges.
    small.rlim_cur = 2 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Some 14 MB of records: the failure comes while entries are still added.
    std::optional<AppError> failure;
    // Stops at the first refusal. Which entry gets it is not fixed, since the write that failed
    // may belong to an earlier one, so only its coming before the entries run out is checked.
    for (int i = 0; i < 20000 && !failure; ++i) {
        auto e = sample_entry("e" + std::to_string(i), "w" + std::to_string(i));
        e.html = std::string(400, 'x');
        if (auto r = writer.entry(std::move(e)); !r) failure = r.error();
    }
    // The limit holds for the whole process. It is lifted, and the signal handler put back, before
    // the next ASSERT, which could leave the function and pass the limit on to later tests.
    restore();
    std::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, model::code::io_error);
    // And again from finish.
    auto r = std::move(writer).finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::io_error);
    EXPECT_FALSE(fs::exists(staging / "manifest.json"));
}

TEST(PackageWriter, BatchesOf4096AndParentsAcrossThem) {
    TempFolder dir;
    auto writer = make_writer(dir / "s");
    ASSERT_TRUE(writer.entry(sample_entry("root", "root")).has_value());
    // Children 1 to 4096 and the root make 4097 entries, one more than the 4096 of the test's
    // name. All children name the root, so the last one refers to an entry that came 4096 places
    // earlier.
    for (int i = 1; i < 4097; ++i) {
        ASSERT_TRUE(writer.entry(sample_entry("e" + std::to_string(i), "w", std::string("root")))
                        .has_value());
    }
    auto finished = std::move(writer).finish();
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->manifest.entries, 4097u);
    const auto db = dir / "s" / "content.sqlite";
    EXPECT_EQ(one(db,
                  "SELECT COUNT(*) FROM entries WHERE parent_id=(SELECT entry_id FROM entries "
                  "WHERE source_id='root')"),
              "4096");
    // Ids follow the source order, so pages by source order and by id agree.
    EXPECT_EQ(one(db,
                  "SELECT COUNT(*) FROM entries a JOIN entries b ON a.source_order<b.source_order "
                  "AND a.entry_id>b.entry_id WHERE a.source_order<50 AND b.source_order<50"),
              "0");
    // Compares neighbours over the whole table. As string order is transitive, no bad neighbour
    // means no bad pair anywhere; `>=` also rules out equal ids.
    EXPECT_EQ(one(db,
                  "SELECT COUNT(*) FROM entries a JOIN entries b ON "
                  "b.source_order=a.source_order+1 AND a.entry_id>=b.entry_id"),
              "0");
    // Every fresh id is a distinct version 4 UUID in lowercase.
    const std::string h = "[0-9a-f]";
    // GLOB has no repeat counts, so a run of n hex digits is spelled out as n copies of the
    // character class.
    auto run = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += h;
        return out;
    };
    // The fixed 4 is the version digit and [89ab] the variant digit, each followed by three free
    // digits. GLOB is case-sensitive, so an id with capitals would not match.
    const std::string uuid =
        run(8) + "-" + run(4) + "-4" + run(3) + "-[89ab]" + run(3) + "-" + run(12);
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM entries WHERE length(entry_id)=36 AND entry_id GLOB '" +
                          uuid + "'"),
              "4097");
    EXPECT_EQ(one(db, "SELECT COUNT(DISTINCT entry_id) FROM entries"), "4097");
}

// The package's schema objects are the format's own, whatever order the writer built them in,
// and nothing of the writer's work files is left in the folder.
TEST(PackageWriter, SchemaIsTheFormatsOwn) {
    TempFolder dir;
    auto writer = make_writer(dir / "s");
    ASSERT_TRUE(writer.entry(rich_entry()).has_value());
    ASSERT_TRUE(std::move(writer).finish().has_value());

    // The reference is an empty database built straight from `kPackageSchema`; the writer's
    // database must show the same objects with the same SQL text.
    auto fresh =
        DatabaseConnection::open(dir / "fresh.sqlite", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(fresh->execute_batch(kPackageSchema).has_value());
    fresh->close();
    // Indexes that SQLite makes by itself have a NULL `sql`, and `||` with NULL gives NULL, which
    // would hide their type and name too; `ifnull` prevents that. The `sqlite_stat` tables are
    // left out because they come from ANALYZE, not from the schema.
    const std::string objects =
        "SELECT type||' '||name||' '||tbl_name||' '||ifnull(sql,'') FROM sqlite_master WHERE "
        "name NOT LIKE 'sqlite_stat%' ORDER BY type,name";
    EXPECT_EQ(column(dir / "s" / "content.sqlite", objects), column(dir / "fresh.sqlite", objects));
    // The user version is kept in the database header, not in `sqlite_master`, so the comparison
    // above does not cover it.
    EXPECT_EQ(one(dir / "s" / "content.sqlite", "PRAGMA user_version"), "1");

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "s"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"content.sqlite", "manifest.json", "resources"}));
}

// Entries are kept aside until the package is finished; every field comes back as delivered,
// also for an entry larger than the writer's buffers and for parents and duplicates that were
// written out long before the entry that names them.
TEST(PackageWriter, StagedEntriesComeBackExactly) {
    TempFolder dir;
    std::vector<model::ImportedEntry> entries;
    entries.push_back(rich_entry());
    auto bare = sample_entry("bare", "bare");
    // An entry with empty lists must come back with empty lists. Clearing `raw_headwords` also
    // means that an identity key has to be made from no headwords at all.
    bare.headwords.clear();
    bare.zones.clear();
    bare.raw_headwords.clear();
    bare.resource_keys = {"a.png", "b.wav"};
    entries.push_back(bare);
    auto big = sample_entry("big", "big", "rich");
    // 3 MiB in a single field, with a parent named as well, so the record is both oversized and
    // linked.
    big.html = std::string(3 << 20, 'x');
    entries.push_back(big);
    for (int i = 0; i < 3000; ++i) {
        // Only seven headwords are used: e0 and e7 both have "w0" and no parent, so they share an
        // identity key. Equal keys are allowed; only a repeated source id is refused.
        entries.push_back(sample_entry("e" + std::to_string(i), "w" + std::to_string(i % 7)));
    }
    entries.push_back(sample_entry("late-child", "kid", "rich"));
    // A second level: its parent "late-child" has a parent itself, added some 3000 entries before.
    entries.push_back(sample_entry("grandchild", "kid", "late-child"));

    auto writer = make_writer(dir / "s");
    for (const auto& e : entries)
        ASSERT_TRUE(writer.entry(e).has_value()) << e.source_id;
    EXPECT_EQ(writer.entry(sample_entry("rich", "again")).error().code, model::code::invalid_data);
    EXPECT_EQ(writer.entry(sample_entry("orphan", "o", "nobody")).error().code,
              model::code::invalid_parent);
    auto finished = std::move(writer).finish();
    ASSERT_TRUE(finished.has_value()) << finished.error().to_text();

    auto reader = PackageReader::open(dir / "s");
    ASSERT_TRUE(reader.has_value());
    std::vector<PackageEntry> stored;
    std::optional<std::int64_t> after;
    // The cursor is the `source_order` of the last entry seen, and an empty page ends the loop.
    // The 3005 entries come as eleven pages of 256, one of 189 and then an empty one.
    for (;;) {
        auto page = reader->entries_page(after, 256).value();
        if (page.empty()) break;
        after = page.back().source_order;
        stored.insert(stored.end(), page.begin(), page.end());
    }
    ASSERT_EQ(stored.size(), entries.size());
    std::map<std::string, std::string> id_of;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].entry, entries[i]) << i;
        // Source order counts the accepted entries from 0 without gaps.
        EXPECT_EQ(stored[i].source_order, std::int64_t(i));
        id_of[entries[i].source_id] = stored[i].entry_id;
    }
    // A second pass, once `id_of` knows every entry, compares each parent id with the id the named
    // parent really got; entries without a parent must have none.
    for (const auto& e : stored) {
        const auto& parent = e.entry.parent_source_id;
        EXPECT_EQ(e.parent_id, parent ? std::optional<std::string>(id_of[*parent]) : std::nullopt)
            << e.entry.source_id;
    }
    const auto db = dir / "s" / "content.sqlite";
    // Two headwords from "rich", none from "bare", one from "big", 3000 from the loop and two from
    // the last two children.
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM headwords"), std::to_string(2 + 1 + 3000 + 2));
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM zones WHERE entry_id='" + id_of["bare"] + "'"), "0");
    // `group_concat` skips NULLs, so the missing tag is shown as "-". The inner query supplies the
    // rows in `ordinal` order, giving "ex-tag|-".
    EXPECT_EQ(one(db,
                  "SELECT group_concat(ifnull(source_tag,'-'),'|') FROM (SELECT source_tag "
                  "FROM zones WHERE entry_id='" +
                      id_of["rich"] + "' ORDER BY ordinal)"),
              "ex-tag|-");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM links"), "2");
    EXPECT_EQ(one(db,
                  "SELECT length(html) FROM (SELECT json_extract(data,'$.html') AS html FROM "
                  "entries WHERE source_id='big')"),
              std::to_string(3 << 20));
    // Each identity key is made from the entry's raw headwords and its parent's key, however far
    // apart the two arrived.
    const auto keys = column(db, "SELECT identity_key FROM entries ORDER BY source_order");
    ASSERT_EQ(keys.size(), entries.size());
    std::map<std::string, std::string> key_of;
    // The expected keys are worked out anew from the input. `key_of.at` relies on parents standing
    // before their children in `entries` and throws if one does not.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& parent = entries[i].parent_source_id;
        auto& key = key_of[entries[i].source_id];
        key = identity_key(
                  entries[i].raw_headwords,
                  parent ? std::optional<std::string_view>(key_of.at(*parent)) : std::nullopt)
                  .value();
        EXPECT_EQ(keys[i], key) << entries[i].source_id;
    }
    // Both entries have the headword "kid"; only their parents differ, so the parent's key must
    // have gone into each.
    EXPECT_NE(key_of["grandchild"], key_of["late-child"]);
}

TEST(PackageWriter, Resources) {
    TempFolder dir;
    write_file(dir / "one", "same bytes");
    write_file(dir / "two", "other bytes");
    auto writer = make_writer(dir / "s");
    ASSERT_TRUE(writer.entry(sample_entry("a", "a")).has_value());
    ASSERT_TRUE(writer.resource("a.png", dir / "one").has_value());
    // The same content under another key is a second resource, though the bytes are stored once.
    ASSERT_TRUE(writer.resource("b.wav", dir / "one").has_value());
    // Keys are compared without regard to letter case. This is "a.png" again with the same bytes,
    // so it is accepted without a new row, and the first spelling stays.
    ASSERT_TRUE(writer.resource("A.PNG", dir / "one").has_value());
    // The same key once more, now with other bytes: neither content is preferred, and the call is
    // refused.
    auto ambiguous = writer.resource("a.Png", dir / "two");
    EXPECT_EQ(ambiguous.error().code, model::code::ambiguous_resource);
    EXPECT_EQ(ambiguous.error().message, "Ресурсы с одинаковым именем содержат разные данные");
    EXPECT_EQ(writer.resource("../x", dir / "one").error().message, "Недопустимый путь ресурса");

    // The link points to a regular file that was accepted under its own path; being a link is
    // enough for the refusal.
    fs::create_symlink(dir / "one", dir / "link");
    auto link = writer.resource("link.png", dir / "link");
    EXPECT_EQ(link.error().code, model::code::unsafe_resource_path);
    EXPECT_EQ(link.error().message, "Символическая ссылка не является ресурсом пакета");
    // A plain blocking open of a FIFO for reading waits until someone opens it for writing, which
    // nobody does here. The refusal must come without such a wait.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(writer.resource("fifo.png", dir / "fifo").error().code,
              model::code::unsafe_resource_path);
    EXPECT_EQ(writer.resource("dir.png", dir.path()).error().code,
              model::code::unsafe_resource_path);
    EXPECT_EQ(writer.resource("gone.png", dir / "missing").error().code,
              model::code::file_not_found);

    auto finished = std::move(writer).finish();
    ASSERT_TRUE(finished.has_value()) << finished.error().to_text();
    // Nine calls, three of them accepted, two distinct keys.
    EXPECT_EQ(finished->manifest.resources, 2u);
    const auto db = dir / "s" / "content.sqlite";
    EXPECT_EQ(column(db, "SELECT key FROM resources ORDER BY key"),
              (std::vector<std::string>{"\\a.png", "\\b.wav"}));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir / "s" / "resources")) {
        files.push_back(e.path().filename().string());
    }
    ASSERT_EQ(files.size(), 1u);  // one file for the shared bytes, no ".part" left
    // Stored files are named by the SHA-256 of their bytes, which is how equal content comes to
    // share one file.
    EXPECT_EQ(files[0], file_sha256_hex(dir / "one").value());
}

// Small files are written from memory after their digest is known, larger ones copied as they
// are read; either way each content is one file under its digest, with no ".part" left.
TEST(PackageWriter, ResourcesOfEverySize) {
    TempFolder dir;
    const std::size_t mib = std::size_t(1) << 20;
    // Covers empty and one-byte files, 64 KiB and 1 MiB each with one byte more, and an odd size
    // of several MiB.
    const std::vector<std::size_t> sizes = {0, 1, 65536, 65537, mib, mib + 1, 3 * mib + 5};
    auto writer = make_writer(dir / "s");
    ASSERT_TRUE(writer.entry(sample_entry("a", "a")).has_value());
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string bytes(sizes[i], '\0');
        // The pattern starts at another letter for each file: i = 1 gives "b", "i", "p". It
        // repeats every 26 bytes, and 65536 leaves 16 when divided by 26, so swapped 64 KiB blocks
        // would show as well as lost ones.
        for (std::size_t j = 0; j < bytes.size(); ++j)
            bytes[j] = static_cast<char>('a' + (j * 7 + i) % 26);
        const auto file = dir / ("r" + std::to_string(i));
        write_file(file, bytes);
        contents.push_back(bytes);
        ASSERT_TRUE(writer.resource("r" + std::to_string(i) + ".bin", file).has_value());
        // The same bytes under a second key: a second row, no second file.
        ASSERT_TRUE(writer.resource("copy" + std::to_string(i) + ".bin", file).has_value());
    }
    // Different bytes under a case variant of a key, large or small, are refused.
    write_file(dir / "other", std::string(2 * mib, 'z'));
    EXPECT_EQ(writer.resource("R6.BIN", dir / "other").error().code,
              model::code::ambiguous_resource);
    write_file(dir / "small", "z");
    EXPECT_EQ(writer.resource("R1.BIN", dir / "small").error().code,
              model::code::ambiguous_resource);

    auto finished = std::move(writer).finish();
    ASSERT_TRUE(finished.has_value()) << finished.error().to_text();
    // Seven sizes under two keys each give 14 rows, but only seven files below.
    EXPECT_EQ(finished->manifest.resources, 2 * sizes.size());
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "s" / "resources"))
        ++files;
    EXPECT_EQ(files, sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto digest = file_sha256_hex(dir / ("r" + std::to_string(i))).value();
        // Reads each file back by its digest, so name and content are both checked at every size.
        EXPECT_EQ(read_file(dir / "s" / "resources" / digest), contents[i]) << sizes[i];
    }
}

// The resource files are written while the import goes on; a failure there comes back from a
// later call and from finish.
TEST(PackageWriter, AResourceFileFailureComesBack) {
    TempFolder dir;
    write_file(dir / "pic", "picture bytes");
    auto writer = make_writer(dir / "s");
    ASSERT_TRUE(writer.entry(sample_entry("a", "a")).has_value());
    // Nothing can be created in the resources folder once it is a plain file.
    fs::rename(dir / "s" / "resources", dir / "moved");
    write_file(dir / "s" / "resources", "");
    // The folder the files go into is not there: a missing file's failure, not the package's.
    auto first = writer.resource("a.png", dir / "pic");
    // The call may return before its file is written, so success is allowed here. Only `finish`
    // has to report the failure in every case.
    if (!first) {
        EXPECT_EQ(first.error().code, model::code::file_not_found);
    }
    auto r = std::move(writer).finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::file_not_found);
    EXPECT_FALSE(fs::exists(dir / "s" / "manifest.json"));
}

// A finish that fails leaves the folder alone from then on, resources queued or not: its owner
// discards it at once.
TEST(PackageWriter, NothingIsWrittenAfterAFailedFinish) {
    TempFolder dir;
    auto writer = make_writer(dir / "s");
    // Each file has its own content, so none can share a stored file, and much work may still be
    // queued when `finish` refuses.
    for (int i = 0; i < 2000; ++i) {
        const auto file = dir / ("r" + std::to_string(i));
        write_file(file, "bytes " + std::to_string(i));
        ASSERT_TRUE(writer.resource("r" + std::to_string(i) + ".png", file).has_value());
    }
    auto r = std::move(writer).finish();  // no entries
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::empty_dictionary);
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir / "s" / "resources"))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    // How many files were written before the refusal depends on timing, so no count is expected;
    // the folder only has to stay as it was when `finish` returned.
    const auto before = names();
    // Gives a thread that was still writing time to show itself by a new name.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(names(), before);
    for (const auto& name : before)
        EXPECT_EQ(name.find(".part"), std::string::npos);
}

// The descriptor form: the whole file from its start, the caller's descriptor left open where it
// was; only a regular file is taken.
TEST(PackageWriter, ResourcesByDescriptor) {
    TempFolder dir;
    write_file(dir / "pic", "picture bytes");
    auto writer = make_writer(dir / "s");
    ASSERT_TRUE(writer.entry(sample_entry("a", "a")).has_value());

    const int fd = ::open((dir / "pic").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Moves the position off the start on purpose: the stored file must hold all 13 bytes of
    // "picture bytes", and the position must still be 4 afterwards.
    ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
    ASSERT_TRUE(writer.resource_fd("img/pic.png", fd).has_value());
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 4);  // still open, position untouched
    // A name that does not take as a key is refused before the descriptor is looked at.
    EXPECT_EQ(writer.resource_fd("../x", fd).error().message, "Недопустимый путь ресурса");
    ::close(fd);

    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(writer.resource_fd("dir.png", folder).error().message, "Недопустимый путь ресурса");
    ::close(folder);
    // The write end stays open and nothing is written, so reading from the pipe would block. The
    // writer has to tell what kind of descriptor it has before it reads.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    EXPECT_EQ(writer.resource_fd("pipe.png", pipe_fds[0]).error().code,
              model::code::unsafe_resource_path);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // For an invalid descriptor only the failure is fixed, not its code.
    EXPECT_FALSE(writer.resource_fd("closed.png", -1).has_value());

    auto finished = std::move(writer).finish();
    ASSERT_TRUE(finished.has_value()) << finished.error().to_text();
    // The refused descriptors left no rows; "img/pic.png" is the one resource.
    EXPECT_EQ(finished->manifest.resources, 1u);
    const auto digest = file_sha256_hex(dir / "pic").value();
    EXPECT_EQ(read_file(dir / "s" / "resources" / digest), "picture bytes");
}

// ---- identity remap

struct Remap {
    std::map<std::string, std::string> status;   // old source id -> status
    std::map<std::string, std::string> old_ids;  // source id -> id in the first package
    std::map<std::string, std::string> new_ids;  // source id -> id in the second package
};

// Writes `first` as a package, then `second` through a writer that knows the first one, and
// translates the remap rows from entry ids back to source ids. The folder goes away on return, so
// the result holds plain strings and no paths.
Remap reimport(const std::vector<model::ImportedEntry>& first,
               const std::vector<model::ImportedEntry>& second) {
    TempFolder dir;
    auto v1 = testing::write_package(dir / "v1", first);
    auto reader = PackageReader::open(v1.path);
    // `reader` is declared before the writer and outlives it, as the writer works with a pointer
    // to it.
    auto writer = make_writer(dir / "v2", &*reader, "v2");
    for (const auto& e : second)
        EXPECT_TRUE(writer.entry(e).has_value());
    auto finished = std::move(writer).finish();
    EXPECT_TRUE(finished.has_value()) << finished.error().to_text();
    Remap out;
    auto ids = [](const fs::path& db) {
        std::map<std::string, std::string> m;
        auto conn = DatabaseConnection::open(db, SQLITE_OPEN_READONLY);
        auto stmt = conn->prepare("SELECT source_id,entry_id FROM entries");
        (void)stmt->for_each_row([&](const Row& r) -> DbResult<void> {
            m[sqlite_row_get_string(r, 0).value()] = sqlite_row_get_string(r, 1).value();
            return {};
        });
        return m;
    };
    out.old_ids = ids(dir / "v1" / "content.sqlite");
    out.new_ids = ids(dir / "v2" / "content.sqlite");
    // Remap rows name old entries by id only; this turns the map round so that a status can be
    // filed under its source id.
    std::map<std::string, std::string> by_old_id;
    for (const auto& [source, id] : out.old_ids)
        by_old_id[id] = source;
    auto conn = DatabaseConnection::open(dir / "v2" / "content.sqlite", SQLITE_OPEN_READONLY);
    auto stmt = conn->prepare("SELECT old_entry_id,new_entry_id,status FROM identity_remap");
    (void)stmt->for_each_row([&](const Row& r) -> DbResult<void> {
        const auto old_id = sqlite_row_get_string(r, 0).value();
        const auto new_id = sqlite_row_get_text(r, 1).value();
        const auto status = sqlite_row_get_string(r, 2).value();
        out.status[by_old_id[old_id]] = status;
        // Holds for every remap row: a new id is present exactly when the status is "matched", and
        // then it is the old id, not a fresh one. "missing" and "ambiguous" rows have NULL there.
        EXPECT_EQ(new_id.has_value(), status == "matched");
        if (new_id) {
            EXPECT_EQ(*new_id, old_id);
        }
        return {};
    });
    return out;
}

// Takes the entry by value, so it can wrap a fresh `sample_entry` and leave other copies alone.
model::ImportedEntry with_fingerprint(model::ImportedEntry e, std::string fingerprint) {
    e.source_fingerprint = std::move(fingerprint);
    return e;
}

TEST(IdentityRemap, UnchangedReimportKeepsEveryId) {
    // The chain a, c, d matters: a child's key contains its parent's, so "d" matches only if the
    // keys of "c" and "a" came out the same again.
    const std::vector<model::ImportedEntry> entries = {
        sample_entry("a", "alpha"), sample_entry("b", "beta"), sample_entry("c", "gamma", "a"),
        sample_entry("d", "delta", "c")};
    auto r = reimport(entries, entries);
    EXPECT_EQ(r.status,
              (std::map<std::string, std::string>{
                  {"a", "matched"}, {"b", "matched"}, {"c", "matched"}, {"d", "matched"}}));
    EXPECT_EQ(r.new_ids, r.old_ids);
}

TEST(IdentityRemap, Table) {
    // `status` is keyed by source ids of the first import and `kept` lists those of the second. An
    // entry of the second import that is not in `kept` is expected to get a new id.
    struct Case {
        const char* name;
        std::vector<model::ImportedEntry> first, second;
        std::map<std::string, std::string> status;
        std::vector<std::string> kept;  // source ids of the second import that keep their old id
    };
    // Matching goes by identity key; fingerprints only decide between equal keys. So a1 and a2
    // with "x" and "y" match even in swapped order, with "x" twice both are ambiguous, and a
    // unique key matches although its fingerprint changed. Renaming "p" changes its key and with
    // it that of the untouched "c", so both are missing while "o" matches. Moving "c" from "p" to
    // "q" changes the key of "c" alone.
    const Case cases[] = {
        {"equal keys told apart by fingerprints",
         {with_fingerprint(sample_entry("a1", "same"), "x"),
          with_fingerprint(sample_entry("a2", "same"), "y")},
         {with_fingerprint(sample_entry("a2", "same"), "y"),
          with_fingerprint(sample_entry("a1", "same"), "x")},
         {{"a1", "matched"}, {"a2", "matched"}},
         {"a1", "a2"}},
        {"equal keys and equal fingerprints",
         {with_fingerprint(sample_entry("a1", "same"), "x"),
          with_fingerprint(sample_entry("a2", "same"), "x")},
         {with_fingerprint(sample_entry("a1", "same"), "x"),
          with_fingerprint(sample_entry("a2", "same"), "x")},
         {{"a1", "ambiguous"}, {"a2", "ambiguous"}},
         {}},
        {"a unique key ignores the fingerprint",
         {with_fingerprint(sample_entry("a", "one"), "x")},
         {with_fingerprint(sample_entry("a", "one"), "changed")},
         {{"a", "matched"}},
         {"a"}},
        {"parent's headwords changed",
         {sample_entry("p", "parent"), sample_entry("c", "child", "p"), sample_entry("o", "other")},
         {sample_entry("p", "renamed"), sample_entry("c", "child", "p"),
          sample_entry("o", "other")},
         {{"p", "missing"}, {"c", "missing"}, {"o", "matched"}},
         {"o"}},
        {"child moved to another parent",
         {sample_entry("p", "p1"), sample_entry("q", "p1b"), sample_entry("c", "child", "p")},
         {sample_entry("p", "p1"), sample_entry("q", "p1b"), sample_entry("c", "child", "q")},
         {{"p", "matched"}, {"q", "matched"}, {"c", "missing"}},
         {"p", "q"}},
        {"entry dropped",
         {sample_entry("a", "a"), sample_entry("b", "b")},
         {sample_entry("a", "a")},
         {{"a", "matched"}, {"b", "missing"}},
         {"a"}},
    };
    for (const auto& c : cases) {
        auto r = reimport(c.first, c.second);
        EXPECT_EQ(r.status, c.status) << c.name;
        for (const auto& source : c.kept) {
            EXPECT_EQ(r.new_ids[source], r.old_ids[source]) << c.name << " " << source;
        }
        for (const auto& [source, id] : r.new_ids) {
            // The reverse check: an entry outside `kept` must not carry its old id, so an
            // ambiguous or changed entry cannot silently pass as the old one.
            if (std::find(c.kept.begin(), c.kept.end(), source) == c.kept.end()) {
                EXPECT_NE(id, r.old_ids[source]) << c.name << " " << source;
            }
        }
    }
}

}  // namespace
}  // namespace wordmere::storage
