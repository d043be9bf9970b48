/*
 * Checks that verification accepts a sound package, reports the expected failure for each kind of
 * tampering, and stops when cancelled. Most tests build a small package, alter its files, manifest
 * or database, and verify it through a new reader. Changes inside the database are followed by
 * refresh_manifest, which lets them get past the digest check to the structural ones. The tamper
 * and bad-row tests also run checks that start before the reader exists, and these must give the
 * same error text as the plain form.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <string>

#include "wordmere/storage/package_verify.hpp"

#include "../src/package_verify_detail.hpp"
#include "../src/writer_checks.hpp"
#include "swap_index_roots.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::storage {
namespace {

namespace fs = std::filesystem;
using testing::DirectPackage;
using testing::read_file;
using testing::sample_entry;
using testing::TempFolder;
using testing::write_file;

// What a tamper step works with: the folder, the manifest as it was at closing, and the id, hence
// file name, of the resource stored under both keys.
struct Built {
    fs::path folder;
    model::PackageManifest manifest;
    std::string resource;
};

// The extra step runs before closing, so whatever it adds is covered by the manifest's counts and
// digest.
Built build(const fs::path& folder, const std::function<void(DirectPackage&)>& extra = {}) {
    DirectPackage p(folder);
    p.add_entry(sample_entry("a", "alpha"));
    p.add_entry(sample_entry("b", "beta"));
    const auto id = p.add_resource("a.png", "first bytes");
    p.add_resource("b.png", "first bytes");  // a second key on the same file
    // An empty std::function tests as false; calling it would throw.
    if (extra) extra(p);
    return {folder, p.close(), id};
}

// Rewrites the manifest so that size and digest match the file as it is now.
void refresh_manifest(const fs::path& folder, model::PackageManifest manifest) {
    // Needed after a change made through SQLite: with the old digest, verification would end at
    // checksum_mismatch and the structural check under test would not be reached. The connection
    // must be closed first, since the file is read as it lies on disk. The manifest is a copy, so
    // the caller's keeps its old values.
    manifest.content_sha256 = file_sha256_hex(folder / "content.sqlite").value();
    manifest.content_bytes = fs::file_size(folder / "content.sqlite");
    testing::write_manifest(folder, manifest);
}

Result<void> verify(const fs::path& folder) {
    auto reader = PackageReader::open(folder);
    // A package that can't be opened gives the reader's error, so callers see one kind of result
    // for both steps.
    if (!reader) return std::unexpected(reader.error());
    return verify_package(*reader);
}

TEST(VerifyPackage, AGoodPackagePasses) {
    TempFolder dir;
    auto b = build(dir / "pkg");
    EXPECT_TRUE(verify(b.folder).has_value());
    auto reader = PackageReader::open(b.folder);
    // The files-only check accepts the same package as the full one.
    EXPECT_TRUE(verify_package_checksum(*reader).has_value());
}

// Each case is verified four ways: plainly, with the structural checks started ahead, with the two
// largest tables ahead, and with one index compared apart. The plain result sets the expected text
// for the other three.
TEST(VerifyPackage, EveryTamperIsFound) {
    // A null message leaves the text unchecked; the code is compared in every case.
    struct Case {
        const char* name;
        std::function<void(Built&)> tamper;
        std::string_view code;
        const char* message;
    };
    const char* content = "Контрольная сумма базы словаря не совпала";
    const char* resource = "Контрольная сумма ресурса не совпала";
    // Two of the resource cases differ in what gives them away. "First bytes" keeps the 11 bytes
    // of the original, so the digest must catch it, while "first bytes!" has 12 and is already off
    // by its size.
    const Case cases[] = {
        {"content one byte longer",
         [](Built& b) {
             write_file(b.folder / "content.sqlite", read_file(b.folder / "content.sqlite") + "x");
         },
         model::code::checksum_mismatch, content},
        {"uppercase digest",
         [](Built& b) {
             auto m = b.manifest;
             // The digest has the same value in capitals, yet it is refused: the comparison is by
             // exact text.
             for (char& c : m.content_sha256)
                 c = static_cast<char>(std::toupper(c));
             testing::write_manifest(b.folder, m);
         },
         model::code::checksum_mismatch, content},
        {"content and entry count both off: the content comes first",
         [](Built& b) {
             auto m = b.manifest;
             m.entries = 3;
             m.content_sha256 = std::string(64, '0');
             testing::write_manifest(b.folder, m);
         },
         model::code::checksum_mismatch, content},
        {"entry count off",
         [](Built& b) {
             auto m = b.manifest;
             // The package has 2 entries. The digest covers content.sqlite and not the manifest,
             // so it still matches and the count is what fails.
             m.entries = 3;
             testing::write_manifest(b.folder, m);
         },
         model::code::invalid_package, "Нарушена структура пакета словаря"},
        {"resource count off",
         [](Built& b) {
             auto m = b.manifest;
             // There are 2 resource rows but a single file, as both keys hold the same bytes. The
             // manifest's number counts rows, so 1 is wrong.
             m.resources = 1;
             testing::write_manifest(b.folder, m);
         },
         model::code::invalid_package, "Не совпало число ресурсов"},
        {"resource byte flipped",
         [](Built& b) { write_file(b.folder / "resources" / b.resource, "First bytes"); },
         model::code::checksum_mismatch, resource},
        {"resource size off",
         [](Built& b) { write_file(b.folder / "resources" / b.resource, "first bytes!"); },
         model::code::checksum_mismatch, resource},
        {"resource file missing", [](Built& b) { fs::remove(b.folder / "resources" / b.resource); },
         model::code::file_not_found, nullptr},
        {"uppercase resource id",
         [](Built& b) {
             auto conn =
                 DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
             // The id serves as a file name, so its form is judged before the file is looked for:
             // the result is an unsafe path and not file_not_found.
             ASSERT_TRUE(conn->execute_batch("UPDATE resources SET resource_id=upper(resource_id) "
                                             "WHERE key='\\a.png'")
                             .has_value());
             // Closed before the manifest is refreshed, so that the digest is taken of the
             // finished file.
             conn->close();
             refresh_manifest(b.folder, b.manifest);
         },
         model::code::unsafe_resource_path, "Некорректный идентификатор ресурса"},
        {"index that disagrees with its table",
         [](Built& b) {
             auto conn =
                 DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
             // Just the stored definition changes; the index itself isn't rebuilt. It goes on
             // holding its former keys while its definition now names kind.
             ASSERT_TRUE(conn->execute_batch(
                                 "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql='CREATE "
                                 "INDEX heading_normalized ON headwords(kind)' WHERE "
                                 "name='heading_normalized';")
                             .has_value());
             conn->close();
             refresh_manifest(b.folder, b.manifest);
         },
         model::code::invalid_package, "Нарушена структура пакета словаря"},
        {"a table outside the format whose index disagrees with it",
         [](Built& b) {
             auto conn =
                 DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
             // The index is filled from x, with keys 1 and 3, and then declared to be on y, where
             // the rows hold 2 and 4. The table's name contains a space and a double quote, so a
             // check that builds SQL from names has to quote them properly.
             ASSERT_TRUE(
                 conn->execute_batch("CREATE TABLE \"odd \"\"name\"(x,y); CREATE INDEX odd_x ON "
                                     "\"odd \"\"name\"(x); INSERT INTO \"odd \"\"name\" "
                                     "VALUES(1,2),(3,4); PRAGMA writable_schema=ON; UPDATE "
                                     "sqlite_schema SET sql='CREATE INDEX odd_x ON \"odd "
                                     "\"\"name\"(y)' WHERE name='odd_x';")
                     .has_value());
             conn->close();
             refresh_manifest(b.folder, b.manifest);
         },
         model::code::invalid_package, "Нарушена структура пакета словаря"},
        {"two indexes of the entries swapped",
         [](Built& b) {
             auto conn =
                 DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
             // These are the automatic indexes SQLite made for the table's own constraints. Once
             // swapped, each is filled with the other's keys, which shows when its keys are
             // compared with the rows.
             testing::swap_index_roots(*conn, "sqlite_autoindex_entries_1",
                                       "sqlite_autoindex_entries_2");
             conn->close();
             refresh_manifest(b.folder, b.manifest);
         },
         model::code::invalid_package, "Нарушена структура пакета словаря"},
        {"a unique index holding one key twice",
         [](Built& b) {
             auto conn =
                 DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
             // SQLite would refuse to build a unique index over two rows that both hold 1. It is
             // therefore built as an ordinary one and declared unique afterwards through the
             // schema.
             ASSERT_TRUE(conn->execute_batch(
                                 "CREATE TABLE odd(x); CREATE INDEX odd_x ON odd(x); INSERT INTO "
                                 "odd VALUES(1),(1); PRAGMA writable_schema=ON; UPDATE "
                                 "sqlite_schema SET sql='CREATE UNIQUE INDEX odd_x ON odd(x)' "
                                 "WHERE name='odd_x';")
                             .has_value());
             conn->close();
             refresh_manifest(b.folder, b.manifest);
         },
         model::code::invalid_package, "Нарушена структура пакета словаря"},
        {"a headword of no entry",
         [](Built& b) {
             auto conn =
                 DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
             // No entry has the id 'nobody'. The digest is refreshed below, so the stray row has
             // to be found by relating headwords to entries.
             ASSERT_TRUE(conn->execute_batch("INSERT INTO headwords VALUES('nobody',0,'x','x',"
                                             "'primary');")
                             .has_value());
             conn->close();
             refresh_manifest(b.folder, b.manifest);
         },
         model::code::invalid_package, "Нарушена структура пакета словаря"},
        {"foreign key violation",
         [](Built& b) {
             auto conn =
                 DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
             // The insert goes through because foreign keys aren't enforced on this connection;
             // verification has to look for such rows itself.
             ASSERT_TRUE(conn->execute_batch("INSERT INTO zones VALUES('nobody',0,'\"other\"','x',"
                                             "NULL);")
                             .has_value());
             conn->close();
             refresh_manifest(b.folder, b.manifest);
         },
         model::code::invalid_package, "Нарушена структура пакета словаря"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        auto b = build(dir / "pkg");
        c.tamper(b);
        auto r = verify(b.folder);
        // Ends the test if a tamper goes unnoticed, since there would be no error to compare with.
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        if (c.message != nullptr) {
            EXPECT_EQ(r.error().message, c.message) << c.name;
        }
        // The writer's forms find the same first failure.
        const auto file = b.folder / "content.sqlite";
        // Taken after the tampering, because the checks are given the size of the file as it is
        // now.
        const auto bytes = fs::file_size(file);
        // Opens a new reader for each form and compares the full error text, not just the code.
        // The ASSERT lines return from this lambda alone, so the forms that follow still run.
        auto same_failure = [&](detail::StructureCheck& structure, const char* form) {
            auto reader = PackageReader::open(b.folder);
            ASSERT_TRUE(reader.has_value()) << c.name << ", " << form;
            auto early = detail::verify_package_content_with(*reader, CancelToken(), structure);
            ASSERT_FALSE(early.has_value()) << c.name << ", " << form;
            EXPECT_EQ(early.error().to_text(), r.error().to_text()) << c.name << ", " << form;
        };
        {
            // The structural checks started before the reader exists.
            detail::StructureCheck structure(file, bytes, CancelToken());
            // The block around each form ends its checks before the next form starts its own.
            same_failure(structure, "started ahead");
        }
        {
            // The two largest tables checked ahead.
            detail::EarlyTableCheck entries(file, bytes, "entries", CancelToken());
            detail::EarlyTableCheck headwords(file, bytes, "headwords", CancelToken());
            // The structure check is given pointers to the two table checks. They are declared
            // before it and so destroyed after it, which keeps the pointers valid for its whole
            // life.
            detail::StructureCheck rest(file, bytes, CancelToken(), {&entries, &headwords});
            same_failure(rest, "tables ahead");
        }
        {
            // The identity index compared on its own, beside the table's check.
            detail::EarlyTableCheck table(file, bytes, "entries", CancelToken());
            // Names the index and its columns, so that this check covers entry_identity while the
            // one above covers the table.
            detail::EarlyTableCheck identity(file, bytes, "entries",
                                             {"entry_identity", {"identity_key", "fingerprint"}},
                                             CancelToken());
            detail::StructureCheck split(file, bytes, CancelToken(), {&table, &identity});
            same_failure(split, "index apart");
        }
    }
}

// The structural checks map the file for their reads; the reader is left as it was.
TEST(VerifyPackage, LeavesTheReaderAsItWas) {
    TempFolder dir;
    auto b = build(dir / "pkg");
    auto reader = PackageReader::open(b.folder);
    // Asks the reader's own connection, since settings such as mmap_size belong to a connection
    // and another one would not show a change.
    auto setting = [&](const char* sql) {
        auto stmt = reader->connection().prepare(sql);
        return stmt->query_row([](const Row& r) { return sqlite_row_get_int(r, 0); }).value();
    };
    // The values are noted before verification and compared afterwards, so the test doesn't depend
    // on what the defaults are.
    const auto mapped = setting("PRAGMA mmap_size");
    const auto threads = setting("PRAGMA threads");
    ASSERT_TRUE(verify_package(*reader).has_value());
    EXPECT_EQ(setting("PRAGMA mmap_size"), mapped);
    EXPECT_EQ(setting("PRAGMA threads"), threads);
    // The reader must still answer queries after its package has been verified.
    EXPECT_TRUE(reader->entries_page(std::nullopt, 5).has_value());
}

TEST(VerifyPackage, FilesCheckSkipsStructure) {
    TempFolder dir;
    auto b = build(dir / "pkg");
    auto conn = DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
    // A zone of an entry that doesn't exist: the file is consistent with its digest once the
    // manifest is refreshed, but its structure is broken.
    ASSERT_TRUE(conn->execute_batch("INSERT INTO zones VALUES('nobody',0,'\"other\"','x',NULL);")
                    .has_value());
    conn->close();
    refresh_manifest(b.folder, b.manifest);
    auto reader = PackageReader::open(b.folder);
    // The same package passes the files-only check and fails the full one. Passing the first is
    // therefore no proof of a sound structure.
    EXPECT_TRUE(verify_package_checksum(*reader).has_value());
    EXPECT_EQ(verify_package(*reader).error().code, model::code::invalid_package);
}

// Cancels the token when a connection starts a statement whose text begins with `prefix`: a fixed
// point inside the verification. Every connection opened while it is armed is watched, since the
// checks run on connections of their own.
struct CancelAt {
    CancelToken token;
    std::string prefix;
    // A static pointer, because SQLite calls the hook below with nothing but the new connection
    // and there is no way to hand it an object. Atomic, since statements may start on other
    // threads. Null means that nothing is watched.
    static inline std::atomic<CancelAt*> armed{nullptr};
    // For SQLITE_TRACE_STMT the third argument is the statement about to run. The context argument
    // is unused, as the target is found through armed.
    static int on_statement(unsigned, void*, void* stmt, void*) {
        // Loaded once, so that the null test and the use below see the same pointer even if the
        // test disarms in between.
        CancelAt* me = armed.load();
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (me != nullptr && sql != nullptr && std::string_view(sql).starts_with(me->prefix)) {
            me->token.cancel();
        }
        return 0;
    }
    // Has the signature of an extension entry point: SQLite calls it for each connection being
    // opened, and returning SQLITE_OK lets the opening go on.
    static int watch(sqlite3* db, char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &CancelAt::on_statement, nullptr);
        return SQLITE_OK;
    }
};

TEST(VerifyPackage, CancellationWinsAtEveryPoint) {
    TempFolder dir;
    auto b = build(dir / "pkg");
    {
        // The simplest point first: a token cancelled before the start must stop the verification
        // of a sound package.
        auto reader = PackageReader::open(b.folder);
        CancelToken token;
        token.cancel();
        EXPECT_EQ(verify_package_content(*reader, token).error().code, model::code::cancelled);
    }
    // Registered before the readers below are opened, since connections opened earlier would carry
    // no trace. The cast is how SQLite's interface takes entry points; it calls them with their
    // real signature.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&CancelAt::watch));
    // The last two: an index compared with its rows, a foreign key's child keys.
    for (const char* prefix :
         {"SELECT COUNT(*) FROM entries", "SELECT resource_id,bytes", "PRAGMA quick_check",
          "SELECT \"identity_key\",\"fingerprint\",rowid FROM \"entries\" NOT INDEXED",
          "SELECT \"entry_id\" FROM \"zones\" WHERE"}) {
        // The prefixes repeat the text of the verification's own statements. If such a statement
        // is reworded, its prefix no longer matches, nothing is cancelled and the ASSERT below
        // fails, so both have to be changed together.
        CancelAt at{CancelToken(), prefix};
        // Armed before the reader opens, so that statements run from then on are watched too.
        CancelAt::armed = &at;
        auto reader = PackageReader::open(b.folder);
        auto r = verify_package_content(*reader, at.token);
        // Disarmed before the object goes out of scope, as the hook would otherwise follow a
        // dangling pointer, and before the ASSERT, which may leave the test.
        CancelAt::armed = nullptr;
        ASSERT_FALSE(r.has_value()) << prefix;
        EXPECT_EQ(r.error().code, model::code::cancelled) << prefix;
    }
    // The registration holds for the whole process, so it is taken back to leave later tests
    // untraced.
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&CancelAt::watch));
}

// With many resource files, checked on several threads ahead of the verification, the failure
// reported is still that of the first bad row in the order the rows are read.
TEST(VerifyPackage, TheFirstBadResourceRowIsReported) {
    struct Case {
        const char* name;
        bool first_missing;  // else the first bad row's file has a byte changed
        std::string_view code;
    };
    // The two cases mirror each other: the same two rows are damaged, with the kinds of damage
    // exchanged. A check that simply preferred one kind would fail in one of them.
    const Case cases[] = {
        {"missing file first", true, model::code::file_not_found},
        {"changed byte first", false, model::code::checksum_mismatch},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        auto b = build(dir / "pkg", [](DirectPackage& p) {
            // The bytes differ from one resource to the next, so each gets a file of its own. With
            // the two keys from build the table has 302 rows.
            for (int i = 0; i < 300; ++i) {
                p.add_resource("r" + std::to_string(i) + ".png", "bytes " + std::to_string(i));
            }
        });
        std::vector<std::string> ids;
        {
            // The reader is confined to this block and gone before the files are altered.
            auto reader = PackageReader::open(b.folder);
            // There is no ORDER BY, so SQLite chooses the order for the columns asked. The
            // statement starts like the verification's own, "SELECT resource_id,bytes", in order
            // to see the rows in the same sequence.
            auto stmt =
                reader->connection().prepare("SELECT resource_id,bytes,sha256 FROM resources");
            ASSERT_TRUE(stmt->for_each_row([&](const Row& row) -> DbResult<void> {
                                ids.push_back(sqlite_row_get_string(row, 0).value());
                                return {};
                            })
                            .has_value());
        }
        ASSERT_EQ(ids.size(), 302u);
        const fs::path resources = b.folder / "resources";
        // The damaged rows are at positions 120 and 250. The one at 120 must be reported even if
        // another thread comes upon the one at 250 sooner.
        const auto& missing = c.first_missing ? ids[120] : ids[250];
        const auto& changed = c.first_missing ? ids[250] : ids[120];
        fs::remove(resources / missing);
        auto text = read_file(resources / changed);
        // Flips the lowest bit of the first byte, for instance 'b' to 'c'. The length stays the
        // same, so the size can't reveal it and the digest must.
        text[0] ^= 1;
        write_file(resources / changed, text);

        auto r = verify(b.folder);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        const auto file = b.folder / "content.sqlite";
        detail::StructureCheck ahead(file, fs::file_size(file), CancelToken());
        // The check ahead ends at the first bad row.
        const auto& files = ahead.resource_files();
        // Rows 0 to 120, the bad one included, make 121; the damage at 250 leaves no trace in the
        // result.
        EXPECT_EQ(files.rows.size(), 121u) << c.name;
        ASSERT_TRUE(files.failure.has_value()) << c.name;
        EXPECT_EQ(files.failure->to_text(), r.error().to_text()) << c.name;
        auto reader = PackageReader::open(b.folder);
        // Verification takes over the failure found ahead and must report it with the same text as
        // the plain form.
        auto early = detail::verify_package_content_with(*reader, CancelToken(), ahead);
        ASSERT_FALSE(early.has_value()) << c.name;
        EXPECT_EQ(early.error().to_text(), r.error().to_text()) << c.name;
    }
}

TEST(VerifyPackage, EmptyResourceTableIsFine) {
    TempFolder dir;
    DirectPackage p(dir / "pkg");
    p.add_entry(sample_entry("a", "alpha"));
    p.close();
    // With no rows to go through there is nothing to compare, and that must count as success.
    EXPECT_TRUE(verify(dir / "pkg").has_value());
}

}  // namespace
}  // namespace wordmere::storage
