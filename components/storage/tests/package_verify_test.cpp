#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <string>

#include "wordmere/storage/package_verify.hpp"

#include "../src/package_verify_detail.hpp"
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

struct Built {
    fs::path folder;
    model::PackageManifest manifest;
    std::string resource;
};

Built build(const fs::path& folder, const std::function<void(DirectPackage&)>& extra = {}) {
    DirectPackage p(folder);
    p.add_entry(sample_entry("a", "alpha"));
    p.add_entry(sample_entry("b", "beta"));
    const auto id = p.add_resource("a.png", "first bytes");
    p.add_resource("b.png", "first bytes");  // a second key on the same file
    if (extra) extra(p);
    return {folder, p.close(), id};
}

// Rewrites the manifest so that size and digest match the file as it is now.
void refresh_manifest(const fs::path& folder, model::PackageManifest manifest) {
    manifest.content_sha256 = file_sha256_hex(folder / "content.sqlite").value();
    manifest.content_bytes = fs::file_size(folder / "content.sqlite");
    testing::write_manifest(folder, manifest);
}

Result<void> verify(const fs::path& folder) {
    auto reader = PackageReader::open(folder);
    if (!reader) return std::unexpected(reader.error());
    return verify_package(*reader);
}

TEST(VerifyPackage, AGoodPackagePasses) {
    TempFolder dir;
    auto b = build(dir / "pkg");
    EXPECT_TRUE(verify(b.folder).has_value());
    auto reader = PackageReader::open(b.folder);
    EXPECT_TRUE(verify_package_checksum(*reader).has_value());
}

TEST(VerifyPackage, EveryTamperIsFound) {
    struct Case {
        const char* name;
        std::function<void(Built&)> tamper;
        const char* code;
        const char* message;
    };
    const char* content = "Контрольная сумма базы словаря не совпала";
    const char* resource = "Контрольная сумма ресурса не совпала";
    const Case cases[] = {
        {"content one byte longer",
         [](Built& b) {
             write_file(b.folder / "content.sqlite", read_file(b.folder / "content.sqlite") + "x");
         },
         "checksum_mismatch", content},
        {"uppercase digest",
         [](Built& b) {
             auto m = b.manifest;
             for (char& c : m.content_sha256)
                 c = static_cast<char>(std::toupper(c));
             testing::write_manifest(b.folder, m);
         },
         "checksum_mismatch", content},
        {"content and entry count both off: the content comes first",
         [](Built& b) {
             auto m = b.manifest;
             m.entries = 3;
             m.content_sha256 = std::string(64, '0');
             testing::write_manifest(b.folder, m);
         },
         "checksum_mismatch", content},
        {"entry count off",
         [](Built& b) {
             auto m = b.manifest;
             m.entries = 3;
             testing::write_manifest(b.folder, m);
         },
         "invalid_package", "Нарушена структура пакета словаря"},
        {"resource count off",
         [](Built& b) {
             auto m = b.manifest;
             m.resources = 1;
             testing::write_manifest(b.folder, m);
         },
         "invalid_package", "Не совпало число ресурсов"},
        {"resource byte flipped",
         [](Built& b) { write_file(b.folder / "resources" / b.resource, "First bytes"); },
         "checksum_mismatch", resource},
        {"resource size off",
         [](Built& b) { write_file(b.folder / "resources" / b.resource, "first bytes!"); },
         "checksum_mismatch", resource},
        {"resource file missing", [](Built& b) { fs::remove(b.folder / "resources" / b.resource); },
         "file_not_found", nullptr},
        {"uppercase resource id",
         [](Built& b) {
             auto conn =
                 DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
             ASSERT_TRUE(conn->execute_batch("UPDATE resources SET resource_id=upper(resource_id) "
                                             "WHERE key='\\a.png'")
                             .has_value());
             conn->close();
             refresh_manifest(b.folder, b.manifest);
         },
         "unsafe_resource_path", "Некорректный идентификатор ресурса"},
        {"index that disagrees with its table",
         [](Built& b) {
             auto conn =
                 DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
             ASSERT_TRUE(conn->execute_batch(
                                 "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql='CREATE "
                                 "INDEX heading_normalized ON headwords(kind)' WHERE "
                                 "name='heading_normalized';")
                             .has_value());
             conn->close();
             refresh_manifest(b.folder, b.manifest);
         },
         "invalid_package", "Нарушена структура пакета словаря"},
        {"a table outside the format whose index disagrees with it",
         [](Built& b) {
             auto conn =
                 DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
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
         "invalid_package", "Нарушена структура пакета словаря"},
        {"foreign key violation",
         [](Built& b) {
             auto conn =
                 DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
             ASSERT_TRUE(conn->execute_batch("INSERT INTO zones VALUES('nobody',0,'\"other\"','x',"
                                             "NULL);")
                             .has_value());
             conn->close();
             refresh_manifest(b.folder, b.manifest);
         },
         "invalid_package", "Нарушена структура пакета словаря"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        auto b = build(dir / "pkg");
        c.tamper(b);
        auto r = verify(b.folder);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        if (c.message != nullptr) {
            EXPECT_EQ(r.error().message, c.message) << c.name;
        }
        // The writer's forms find the same first failure.
        const auto file = b.folder / "content.sqlite";
        const auto bytes = fs::file_size(file);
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
            same_failure(structure, "started ahead");
        }
        {
            // The two largest tables checked ahead.
            detail::EarlyTableCheck entries(file, bytes, "entries", CancelToken());
            detail::EarlyTableCheck headwords(file, bytes, "headwords", CancelToken());
            detail::StructureCheck rest(file, bytes, CancelToken(), {&entries, &headwords});
            same_failure(rest, "tables ahead");
        }
        {
            // The identity index compared on its own, beside the table's check.
            detail::EarlyTableCheck table(file, bytes, "entries", CancelToken());
            detail::EarlyTableCheck identity(file, bytes, "entries",
                                             {"entry_identity", {"identity_key", "fingerprint"}},
                                             CancelToken());
            detail::StructureCheck split(file, bytes, CancelToken(), {&table, &identity});
            same_failure(split, "index apart");
        }
    }
}

// A table checked ahead takes no lock: the writer commits other tables while the check runs, and
// the check still sees the table as it was committed.
TEST(EarlyTableCheck, TheWriterGoesOnMeanwhile) {
    ASSERT_TRUE(detail::EarlyTableCheck::available());
    TempFolder dir;
    const auto file = dir / "db.sqlite";
    auto writer = DatabaseConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer
                    ->execute_batch("CREATE TABLE done(k TEXT UNIQUE, v); CREATE INDEX done_v ON "
                                    "done(v); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                                    "i+1 FROM n WHERE i<50000) INSERT INTO done SELECT "
                                    "hex(randomblob(16)), i FROM n;")
                    .has_value());
    detail::EarlyTableCheck check(file, fs::file_size(file), "done", CancelToken());
    EXPECT_EQ(check.table(), "done");
    // No busy handler: a lock held by the check would fail these commits at once.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(writer
                        ->execute_batch("BEGIN IMMEDIATE; CREATE TABLE more" + std::to_string(i) +
                                        "(x); INSERT INTO more" + std::to_string(i) +
                                        " SELECT zeroblob(20000) FROM done LIMIT 50; COMMIT;")
                        .has_value())
            << i;
    }
    auto verdict = check.wait();
    EXPECT_FALSE(verdict.failure.has_value());
    EXPECT_TRUE(verdict.ok);
}

TEST(EarlyTableCheck, FindsABrokenIndexAndStopsWhenCancelled) {
    TempFolder dir;
    const auto file = dir / "db.sqlite";
    {
        auto conn = DatabaseConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(conn->execute_batch(
                            "CREATE TABLE t(a,b); CREATE INDEX t_a ON t(a); INSERT INTO t "
                            "VALUES(1,2),(3,4); PRAGMA writable_schema=ON; UPDATE sqlite_schema "
                            "SET sql='CREATE INDEX t_a ON t(b)' WHERE name='t_a';")
                        .has_value());
    }
    detail::EarlyTableCheck broken(file, fs::file_size(file), "t", CancelToken());
    auto verdict = broken.wait();
    EXPECT_FALSE(verdict.failure.has_value());
    EXPECT_FALSE(verdict.ok);

    CancelToken cancelled;
    cancelled.cancel();
    detail::EarlyTableCheck stopped(file, fs::file_size(file), "t", cancelled);
    auto none = stopped.wait();
    ASSERT_TRUE(none.failure.has_value());
    EXPECT_FALSE(none.ok);
}

// The index form: the index must hold exactly the rows' keys, in its own order. Each broken case
// gives the index the b-tree of another index, one that SQLite finds sound on its own.
TEST(EarlyTableCheck, TheIndexFormComparesTheIndexWithTheRows) {
    struct Case {
        const char* name;
        const char* other;  // makes index "other", whose b-tree t_kf is then given; none if null
        bool ok;
    };
    const Case cases[] = {
        {"sound", nullptr, true},
        {"another order", "CREATE INDEX other ON t(f,k);", false},
        {"an entry short",
         "CREATE TABLE u(k TEXT NOT NULL, f TEXT NOT NULL); INSERT INTO u(rowid,k,f) SELECT "
         "rowid,k,f FROM t WHERE rowid<>700; CREATE INDEX other ON u(k,f);",
         false},
        {"an entry more",
         "CREATE TABLE u(k TEXT NOT NULL, f TEXT NOT NULL); INSERT INTO u(rowid,k,f) SELECT "
         "rowid,k,f FROM t; INSERT INTO u(rowid,k,f) VALUES(99999,'k','f'); CREATE INDEX other ON "
         "u(k,f);",
         false},
        {"another value",
         "CREATE TABLE u(k TEXT NOT NULL, f TEXT NOT NULL); INSERT INTO u(rowid,k,f) SELECT "
         "rowid,k,CASE rowid WHEN 700 THEN f||'x' ELSE f END FROM t; CREATE INDEX other ON u(k,f);",
         false},
        {"another rowid",
         "CREATE TABLE u(k TEXT NOT NULL, f TEXT NOT NULL); INSERT INTO u(rowid,k,f) SELECT "
         "CASE rowid WHEN 700 THEN 99999 ELSE rowid END,k,f FROM t; CREATE INDEX other ON u(k,f);",
         false},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const auto file = dir / "db.sqlite";
        {
            auto conn = DatabaseConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            ASSERT_TRUE(conn.has_value());
            // Enough rows for several pages, keys in no particular order, some shared.
            ASSERT_TRUE(conn->execute_batch(
                                "CREATE TABLE t(k TEXT NOT NULL, f TEXT NOT NULL); WITH "
                                "RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE "
                                "i<3000) INSERT INTO t SELECT hex(randomblob(2)), 'f'||(i%3) FROM "
                                "n; CREATE INDEX t_kf ON t(k,f);")
                            .has_value());
            if (c.other != nullptr) {
                ASSERT_TRUE(conn->execute_batch(c.other).has_value()) << c.name;
                auto root = [&](const char* name) {
                    auto st = conn->prepare("SELECT rootpage FROM sqlite_schema WHERE name=?1");
                    return st
                        ->query_row([](const Row& row) { return sqlite_row_get_int(row, 0); },
                                    std::string(name))
                        .value();
                };
                const auto a = root("t_kf");
                const auto b = root("other");
                ASSERT_TRUE(conn->execute_batch("PRAGMA writable_schema=ON;").has_value());
                ASSERT_TRUE(
                    conn->execute("UPDATE sqlite_schema SET rootpage=?1 WHERE name='t_kf'", b)
                        .has_value());
                ASSERT_TRUE(
                    conn->execute("UPDATE sqlite_schema SET rootpage=?1 WHERE name='other'", a)
                        .has_value());
            }
        }
        detail::EarlyTableCheck check(file, fs::file_size(file), "t", {"t_kf", {"k", "f"}},
                                      CancelToken());
        EXPECT_EQ(check.table(), "t");
        auto verdict = check.wait();
        EXPECT_FALSE(verdict.failure.has_value()) << c.name;
        EXPECT_EQ(verdict.ok, c.ok) << c.name;
    }

    // An index the file does not hold is the check's own failure.
    TempFolder dir;
    const auto file = dir / "db.sqlite";
    {
        auto conn = DatabaseConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(conn->execute_batch("CREATE TABLE t(k, f);").has_value());
    }
    detail::EarlyTableCheck missing(file, fs::file_size(file), "t", {"t_kf", {"k", "f"}},
                                    CancelToken());
    auto verdict = missing.wait();
    EXPECT_TRUE(verdict.failure.has_value());
    EXPECT_FALSE(verdict.ok);
}

// The structural checks map the file for their reads; the reader is left as it was.
TEST(VerifyPackage, LeavesTheReaderAsItWas) {
    TempFolder dir;
    auto b = build(dir / "pkg");
    auto reader = PackageReader::open(b.folder);
    auto mapped = [&] {
        auto stmt = reader->connection().prepare("PRAGMA mmap_size");
        return stmt->query_row([](const Row& r) { return sqlite_row_get_int(r, 0); }).value();
    };
    const auto before = mapped();
    ASSERT_TRUE(verify_package(*reader).has_value());
    EXPECT_EQ(mapped(), before);
    EXPECT_TRUE(reader->entries_page(std::nullopt, 5).has_value());
}

TEST(VerifyPackage, FilesCheckSkipsStructure) {
    TempFolder dir;
    auto b = build(dir / "pkg");
    auto conn = DatabaseConnection::open(b.folder / "content.sqlite", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn->execute_batch("INSERT INTO zones VALUES('nobody',0,'\"other\"','x',NULL);")
                    .has_value());
    conn->close();
    refresh_manifest(b.folder, b.manifest);
    auto reader = PackageReader::open(b.folder);
    EXPECT_TRUE(verify_package_checksum(*reader).has_value());
    EXPECT_EQ(verify_package(*reader).error().code, "invalid_package");
}

// Cancels the token when a connection starts a statement whose text begins with `prefix`: a fixed
// point inside the verification. Every connection opened while it is armed is watched, since the
// checks run on connections of their own.
struct CancelAt {
    CancelToken token;
    std::string prefix;
    static inline std::atomic<CancelAt*> armed{nullptr};
    static int on_statement(unsigned, void*, void* stmt, void*) {
        CancelAt* me = armed.load();
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (me != nullptr && sql != nullptr && std::string_view(sql).starts_with(me->prefix)) {
            me->token.cancel();
        }
        return 0;
    }
    static int watch(sqlite3* db, char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &CancelAt::on_statement, nullptr);
        return SQLITE_OK;
    }
};

TEST(VerifyPackage, CancellationWinsAtEveryPoint) {
    TempFolder dir;
    auto b = build(dir / "pkg");
    {
        auto reader = PackageReader::open(b.folder);
        CancelToken token;
        token.cancel();
        EXPECT_EQ(verify_package_content(*reader, token).error().code, "cancelled");
    }
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&CancelAt::watch));
    for (const char* prefix : {"SELECT COUNT(*) FROM entries", "SELECT resource_id,bytes",
                               "PRAGMA quick_check", "SELECT COUNT(*) FROM pragma_foreign"}) {
        CancelAt at{CancelToken(), prefix};
        CancelAt::armed = &at;
        auto reader = PackageReader::open(b.folder);
        auto r = verify_package_content(*reader, at.token);
        CancelAt::armed = nullptr;
        ASSERT_FALSE(r.has_value()) << prefix;
        EXPECT_EQ(r.error().code, "cancelled") << prefix;
    }
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&CancelAt::watch));
}

// With many resource files, checked on several threads ahead of the verification, the failure
// reported is still that of the first bad row in the order the rows are read.
TEST(VerifyPackage, TheFirstBadResourceRowIsReported) {
    struct Case {
        const char* name;
        bool first_missing;  // else the first bad row's file has a byte changed
        const char* code;
    };
    const Case cases[] = {
        {"missing file first", true, "file_not_found"},
        {"changed byte first", false, "checksum_mismatch"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        auto b = build(dir / "pkg", [](DirectPackage& p) {
            for (int i = 0; i < 300; ++i) {
                p.add_resource("r" + std::to_string(i) + ".png", "bytes " + std::to_string(i));
            }
        });
        std::vector<std::string> ids;
        {
            auto reader = PackageReader::open(b.folder);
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
        const auto& missing = c.first_missing ? ids[120] : ids[250];
        const auto& changed = c.first_missing ? ids[250] : ids[120];
        fs::remove(resources / missing);
        auto text = read_file(resources / changed);
        text[0] ^= 1;
        write_file(resources / changed, text);

        auto r = verify(b.folder);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        const auto file = b.folder / "content.sqlite";
        detail::StructureCheck ahead(file, fs::file_size(file), CancelToken());
        // The check ahead ends at the first bad row.
        const auto& files = ahead.resource_files();
        EXPECT_EQ(files.rows.size(), 121u) << c.name;
        ASSERT_TRUE(files.failure.has_value()) << c.name;
        EXPECT_EQ(files.failure->to_text(), r.error().to_text()) << c.name;
        auto reader = PackageReader::open(b.folder);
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
    EXPECT_TRUE(verify(dir / "pkg").has_value());
}

// ---- folders and publication

TEST(PackageDirs, PathsAndIdentifiers) {
    TempFolder dir;
    const auto packages = packages_dir(dir / "root").value();
    EXPECT_EQ(packages, dir / "root" / "packages");
    EXPECT_TRUE(fs::is_directory(packages));
    EXPECT_EQ(package_version_dir(packages, "d", std::string(128, 'v')).value(),
              packages / "d" / std::string(128, 'v'));
    for (const auto& [id, version] : std::vector<std::pair<std::string, std::string>>{
             {"", "v"}, {"d", std::string(129, 'v')}, {"a.b", "v"}, {"d", ".."}}) {
        EXPECT_EQ(package_version_dir(packages, id, version).error().code, "invalid_identifier");
    }
    EXPECT_FALSE(fs::exists(packages / "d"));
}

TEST(PublishPackage, MovesTheVerifiedFolder) {
    TempFolder dir;
    auto b = build(dir / "staging" / "job");
    const auto packages = packages_dir(dir.path()).value();
    auto published = publish_package(packages, FinishedPackage{b.folder, b.manifest});
    ASSERT_TRUE(published.has_value()) << published.error().to_text();
    EXPECT_EQ(published->path, packages / "dict" / "v1");
    EXPECT_EQ(published->manifest, b.manifest);
    EXPECT_FALSE(fs::exists(b.folder));
    EXPECT_TRUE(verify(published->path).has_value());
}

TEST(PublishPackage, NeverReplaces) {
    TempFolder dir;
    auto b = build(dir / "staging");
    const auto packages = packages_dir(dir.path()).value();
    fs::create_directories(packages / "dict");
    write_file(packages / "dict" / "v1", "a plain file");
    // Refused before the staged folder is even opened.
    write_file(b.folder / "content.sqlite", "garbage");
    auto r = publish_package(packages, FinishedPackage{b.folder, b.manifest});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "package_exists");
    EXPECT_EQ(r.error().message, "Версия словаря уже существует");
    EXPECT_EQ(read_file(packages / "dict" / "v1"), "a plain file");
}

TEST(PublishPackage, ChangedManifestIsRefused) {
    TempFolder dir;
    auto b = build(dir / "staging");
    auto changed = b.manifest;
    changed.package.dictionary_version = "v2";
    testing::write_manifest(b.folder, changed);
    const auto packages = packages_dir(dir.path()).value();
    auto r = publish_package(packages, FinishedPackage{b.folder, b.manifest});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "dictionary_mismatch");
    EXPECT_EQ(r.error().message, "Манифест пакета изменился");
    EXPECT_TRUE(fs::exists(b.folder / "manifest.json"));
    // At most the (empty) dictionary folder may be left; here not even that.
    EXPECT_FALSE(fs::exists(packages / "dict" / "v1"));
}

TEST(PublishPackage, BrokenStagedPackageIsNotMoved) {
    TempFolder dir;
    auto b = build(dir / "staging");
    write_file(b.folder / "resources" / b.resource, "tampered!!!");
    const auto packages = packages_dir(dir.path()).value();
    auto r = publish_package(packages, FinishedPackage{b.folder, b.manifest});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "checksum_mismatch");
    EXPECT_TRUE(fs::exists(b.folder));
}

}  // namespace
}  // namespace wordmere::storage
