#include "wordmere/storage/package_verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common.hpp"
#include "file_util.hpp"
#include "package_verify_detail.hpp"
#include "resource_file.hpp"
#include "sha256.hpp"

namespace wordmere::storage {

namespace fs = std::filesystem;
using detail::fail_db;

namespace {

std::unexpected<AppError> content_mismatch() {
    return model::fail("checksum_mismatch", "Контрольная сумма базы словаря не совпала");
}

std::unexpected<AppError> resource_mismatch() {
    return model::fail("checksum_mismatch", "Контрольная сумма ресурса не совпала");
}

// Set when a check running beside the others has failed; those stop at their next chance, since
// the failure found first in the fixed order of the checks is the one reported.
using detail::StopFlag;

// What a check stopped by the flag returns; never reported.
AppError superseded() {
    return AppError::make("cancelled", "Операция отменена");
}

// SHA-256 of what the descriptor delivers, the token checked before every 65,536-byte read.
Result<std::string> digest_of(int fd, const CancelToken& token, const StopFlag* stop = nullptr) {
    detail::Sha256 hash;
    std::vector<char> buffer(65536);
    for (;;) {
        if (auto c = token.check(); !c) return std::unexpected(std::move(c.error()));
        // The caller reports another failure; this result is not looked at.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return hash.hex_digest();
        const long n = detail::read_some(fd, buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(AppError::from_errno(errno));
        if (n == 0) break;
        hash.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return hash.hex_digest();
}

Result<std::uint64_t> count(PackageReader& reader, std::string_view sql) {
    auto stmt = reader.connection().prepare(sql);
    if (!stmt) return fail_db(std::move(stmt.error()));
    return mapped(query_count_row(*stmt));
}

// The resource rows in the order both the verification and the check ahead of it read them.
constexpr const char* kResourceRows = "SELECT resource_id,bytes,sha256 FROM resources";

struct ResourceRow {
    std::string id;
    std::uint64_t bytes = 0;
    std::string sha;
};

DbResult<ResourceRow> read_resource_row(const Row& row) {
    auto id = sqlite_row_get_string(row, 0);
    if (!id) return db_fail(std::move(id.error()));
    auto bytes = sqlite_row_get(row, 1);
    if (!bytes) return db_fail(std::move(bytes.error()));
    auto sha = sqlite_row_get_string(row, 2);
    if (!sha) return db_fail(std::move(sha.error()));
    return ResourceRow{std::move(*id), *bytes, std::move(*sha)};
}

// Steps 1 and 2 read content.sqlite through one open of its own, never the reader's connection,
// so they may run beside the other checks; size and digest then describe the same file.
using detail::ContentRead;

// Opens the file and hashes it, unless its size is not `bytes` (when given).
ContentRead read_content(const fs::path& file, const CancelToken& token, const StopFlag* stop,
                         std::optional<std::uint64_t> bytes) {
    ContentRead read;
    auto content = detail::open_package_file(file);
    if (!content) {
        read.open_failure = std::move(content.error());
        return read;
    }
    read.size = static_cast<std::uint64_t>(content->st.st_size);
    if (bytes && read.size != *bytes) return read;
    auto digest = digest_of(content->fd.get(), token, stop);
    if (!digest) {
        read.digest_failure = std::move(digest.error());
    } else {
        read.digest = std::move(*digest);
    }
    return read;
}

// Steps 1 and 2 judged against the manifest, in their order.
Result<void> judge_content(const ContentRead& read, const model::PackageManifest& manifest) {
    if (read.open_failure) return std::unexpected(*read.open_failure);
    if (read.size != manifest.content_bytes) return content_mismatch();
    if (read.digest_failure) return std::unexpected(*read.digest_failure);
    if (read.digest != manifest.content_sha256) return content_mismatch();
    return {};
}

Result<void> check_content_file(const PackageReader& reader, const CancelToken& token) {
    const auto& manifest = reader.manifest();
    return judge_content(
        read_content(reader.root() / kContentFile, token, nullptr, manifest.content_bytes),
        manifest);
}

// Step 5 for one resource row, on the files alone (no database), so that any thread may run it.
Result<void> check_resource_file(const fs::path& root, std::string_view id, std::uint64_t bytes,
                                 std::string_view sha, const CancelToken& token,
                                 const StopFlag* stop) {
    auto path = detail::resource_file_in(root, id);
    if (!path) return std::unexpected(std::move(path.error()));
    auto file = detail::open_package_file(*path);
    if (!file) return std::unexpected(std::move(file.error()));
    if (static_cast<std::uint64_t>(file->st.st_size) != bytes) return resource_mismatch();
    auto digest = digest_of(file->fd.get(), token, stop);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (*digest != sha) return resource_mismatch();
    return {};
}

// What names one resource row for a verdict found ahead: FNV-1a over its three columns.
std::uint64_t row_key(std::string_view id, std::uint64_t bytes, std::string_view sha) {
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&](const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    mix(id.data(), id.size());
    mix(&bytes, sizeof bytes);
    mix(sha.data(), sha.size());
    return h;
}

// Steps 3 to 5: the counts, then every resource row against its file. A row that `ahead` has
// already checked, the same row at the same place, takes that verdict.
Result<void> check_counts_and_resources(PackageReader& reader, const CancelToken& token,
                                        const StopFlag* stop,
                                        const detail::ResourceFilesRead* ahead = nullptr) {
    const auto& manifest = reader.manifest();
    auto entries = count(reader, "SELECT COUNT(*) FROM entries");
    if (!entries) return std::unexpected(std::move(entries.error()));
    if (*entries != manifest.entries) {
        return model::fail("invalid_package", "Нарушена структура пакета словаря");
    }
    auto resources = count(reader, "SELECT COUNT(*) FROM resources");
    if (!resources) return std::unexpected(std::move(resources.error()));
    if (*resources != manifest.resources) {
        return model::fail("invalid_package", "Не совпало число ресурсов");
    }

    auto stmt = reader.connection().prepare(kResourceRows);
    if (!stmt) return fail_db(std::move(stmt.error()));
    std::optional<AppError> failure;
    std::size_t index = 0;
    auto rows = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto halt = [&](AppError e) {
            failure = std::move(e);
            return db_fail(DatabaseFailure::of(DatabaseFailureKind::no_rows));
        };
        if (auto c = token.check(); !c) return halt(std::move(c.error()));
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return halt(superseded());
        auto read = read_resource_row(row);
        if (!read) return db_fail(std::move(read.error()));
        const std::size_t i = index++;
        if (ahead != nullptr && i < ahead->rows.size() &&
            ahead->rows[i] == row_key(read->id, read->bytes, read->sha)) {
            if (i + 1 == ahead->rows.size() && ahead->failure) return halt(*ahead->failure);
            return {};
        }
        if (auto r =
                check_resource_file(reader.root(), read->id, read->bytes, read->sha, token, stop);
            !r) {
            return halt(std::move(r.error()));
        }
        return {};
    });
    if (failure) return std::unexpected(std::move(*failure));
    if (!rows) return fail_db(std::move(rows.error()));
    return {};
}

// Step 5 run ahead, on a connection of its own: the rows are read in chunks and each chunk's
// files are checked on several threads; it ends at the first row that fails. Stopped, it keeps
// nothing, since a stopped digest is no verdict.
detail::ResourceFilesRead check_files_ahead(const fs::path& content, const CancelToken& token,
                                            const StopFlag& stop) {
    detail::ResourceFilesRead out;
    auto conn = DatabaseConnection::open(content, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return out;  // the verification checks every row itself
    auto stmt = conn->prepare(kResourceRows);
    if (!stmt) return out;
    const fs::path root = content.parent_path();
    constexpr std::size_t kChunk = 4096;
    std::vector<ResourceRow> chunk;
    std::vector<std::optional<AppError>> verdicts;
    bool ended = false;  // a row failed, or the pass was stopped
    auto check_chunk = [&] {
        verdicts.assign(chunk.size(), std::nullopt);
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> first_failed{chunk.size()};  // rows after it are not needed
        auto work = [&] {
            for (;;) {
                const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= chunk.size() || i > first_failed.load(std::memory_order_relaxed)) return;
                if (stop.load(std::memory_order_relaxed)) return;
                const ResourceRow& row = chunk[i];
                if (auto r = check_resource_file(root, row.id, row.bytes, row.sha, token, &stop);
                    !r) {
                    verdicts[i] = std::move(r.error());
                    std::size_t seen = first_failed.load(std::memory_order_relaxed);
                    while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
                    }
                }
            }
        };
        std::vector<std::thread> helpers;
        const std::size_t wanted = std::min<std::size_t>(3, chunk.size() / 16);
        for (std::size_t t = 0; t < wanted; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer hands
            }
        }
        work();
        for (auto& t : helpers)
            t.join();
        if (stop.load(std::memory_order_relaxed)) {
            out = {};
            ended = true;
            return;
        }
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            out.rows.push_back(row_key(chunk[i].id, chunk[i].bytes, chunk[i].sha));
            if (verdicts[i]) {
                out.failure = std::move(verdicts[i]);
                ended = true;
                return;
            }
        }
        chunk.clear();
    };
    (void)stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto read = read_resource_row(row);
        if (!read) return db_fail(std::move(read.error()));
        chunk.push_back(std::move(*read));
        if (chunk.size() == kChunk) {
            check_chunk();
            if (ended) return db_fail(DatabaseFailure::of(DatabaseFailureKind::no_rows));
        }
        return {};
    });
    // What was read before the end, or before a failure to read on, still counts.
    if (!ended && !chunk.empty()) check_chunk();
    return out;
}

}  // namespace

Result<void> verify_package_files(PackageReader& reader, const CancelToken& token) {
    if (auto r = check_content_file(reader, token); !r) return r;
    return check_counts_and_resources(reader, token, nullptr);
}

Result<void> verify_package_checksum(PackageReader& reader) {
    return verify_package_files(reader, CancelToken());
}

namespace {

using detail::Interrupt;

// SQLite's structural check, split so that it runs on several connections at once and checks the
// same: "PRAGMA quick_check" walks every b-tree of the file (pages used once, free list, cells,
// NOT NULL and CHECK constraints) and the table form of the check compares, table by table, every
// row with the entries of that table's indexes, which is all the full check adds. A package's
// time goes almost all into its three large tables, so they are checked side by side.
struct TableCheck {
    std::string table;
    std::optional<AppError> failure;              // the statement itself failed
    bool ok = false;                              // its verdict was exactly "ok"
    std::vector<detail::EarlyTableCheck*> early;  // the checks that took this table instead
};

// The first column of the first row, as text, of a verdict statement.
DbResult<std::string> verdict_text(DatabaseConnection& conn, std::string_view sql,
                                   const std::string* table) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return db_fail(std::move(stmt.error()));
    if (table == nullptr) {
        return stmt->query_row([](const Row& row) { return sqlite_row_get_string(row, 0); });
    }
    // Bound, never spliced: the names come from the file under check.
    return stmt->query_row([](const Row& row) { return sqlite_row_get_string(row, 0); }, *table);
}

// The table form of the structural check for `table`: its own failure, or whether it said "ok".
void check_table(DatabaseConnection& conn, const std::string& table,
                 std::optional<AppError>& failure, bool& ok) {
    auto text = verdict_text(conn, "SELECT * FROM pragma_integrity_check(?1)", &table);
    if (!text) {
        failure = map_database_error(std::move(text.error()));
    } else {
        ok = *text == "ok";
    }
}

// A name of the schema as an SQL identifier.
std::string sql_name(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

// Whether column `i` holds the same value, of the same type, in both rows.
bool same_value(sqlite3_stmt* a, sqlite3_stmt* b, int i) {
    const int type = sqlite3_column_type(a, i);
    if (type != sqlite3_column_type(b, i)) return false;
    switch (type) {
        case SQLITE_NULL:
            return true;
        case SQLITE_INTEGER:
            return sqlite3_column_int64(a, i) == sqlite3_column_int64(b, i);
        case SQLITE_FLOAT: {
            const double x = sqlite3_column_double(a, i);
            const double y = sqlite3_column_double(b, i);
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default: {
            // Text and blobs alike, byte for byte, as stored.
            const void* x = sqlite3_column_blob(a, i);
            const int n = sqlite3_column_bytes(a, i);
            const void* y = sqlite3_column_blob(b, i);
            return n == sqlite3_column_bytes(b, i) && (n == 0 || std::memcmp(x, y, n) == 0);
        }
    }
}

// The index form of the check (see EarlyTableCheck): the rows' keys, sorted by SQLite in the
// index's order, against the index walked in its own order, entry by entry. `ok` only when both
// give the same entries in the same order.
void check_index(DatabaseConnection& conn, const std::string& table,
                 const detail::EarlyTableCheck::IndexForm& form, std::optional<AppError>& failure,
                 bool& ok) {
    auto failed = [&](DatabaseFailure f) { failure = map_database_error(std::move(f)); };
    if (form.columns.empty()) return;
    std::string key;
    for (const auto& column : form.columns)
        key += sql_name(column) + ",";
    key += "rowid";
    const std::string from = " FROM " + sql_name(table);
    // The rows as the table holds them (no index may stand in for it), sorted; and the index
    // alone, whose order already is the one asked for.
    auto rows = conn.prepare("SELECT " + key + from + " NOT INDEXED ORDER BY " + key);
    if (!rows) return failed(std::move(rows.error()));
    auto entries = conn.prepare("SELECT " + key + from + " INDEXED BY " + sql_name(form.index) +
                                " ORDER BY " + key);
    if (!entries) return failed(std::move(entries.error()));
    // The sort runs beside the writer and the other checks: two helpers for it.
    (void)conn.execute_batch("PRAGMA threads=2;");
    sqlite3_stmt* a = rows->raw();
    sqlite3_stmt* b = entries->raw();
    const int n = static_cast<int>(form.columns.size()) + 1;
    for (;;) {
        const int ra = sqlite3_step(a);
        if (ra != SQLITE_ROW && ra != SQLITE_DONE) {
            return failed(DatabaseFailure::from_sqlite(ra, conn.handle()));
        }
        const int rb = sqlite3_step(b);
        if (rb != SQLITE_ROW && rb != SQLITE_DONE) {
            return failed(DatabaseFailure::from_sqlite(rb, conn.handle()));
        }
        if (ra != rb) return;  // one holds more than the other
        if (ra == SQLITE_DONE) break;
        for (int i = 0; i < n; ++i)
            if (!same_value(a, b, i)) return;
    }
    // A walk that SQLite sorted would not show the index's own order.
    if (sqlite3_stmt_status(b, SQLITE_STMTSTATUS_SORT, 0) != 0) return;
    ok = true;
}

// The structural reads touch every page, most of them more than once: mapped, they cost no
// system call and no copy. SQLite maps at most its compiled limit and reads the rest; a failure
// only costs speed.
void map_for_checks(DatabaseConnection& conn, std::uint64_t bytes) {
    const auto size =
        static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, std::uint64_t(1) << 40));
    (void)conn.execute_batch("PRAGMA mmap_size=" + std::to_string(size));
}

}  // namespace

namespace detail {

// One run of the structural checks over one file. A primary connection (the reader's, or one of
// the run's own) runs the whole-file check; beside it, on read-only connections of their own, one
// thread runs the foreign-key check and helpers take the table checks. The primary takes what
// they leave.
class StructureRun {
  public:
    StructureRun(fs::path file, std::uint64_t bytes, Interrupt& interrupt,
                 std::vector<EarlyTableCheck*> early = {})
        : file_(std::move(file)), bytes_(bytes), interrupt_(interrupt), early_(std::move(early)) {}
    StructureRun(const StructureRun&) = delete;
    StructureRun& operator=(const StructureRun&) = delete;
    ~StructureRun() { join(); }

    // Lists the tables through `conn` and starts the helpers; a failure to list is the run's.
    std::optional<AppError> start(DatabaseConnection& conn) {
        auto stmt =
            conn.prepare("SELECT name FROM sqlite_schema WHERE type='table' ORDER BY rowid");
        if (!stmt) return map_database_error(std::move(stmt.error()));
        auto rows = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
            auto name = sqlite_row_get_string(row, 0);
            if (!name) return db_fail(std::move(name.error()));
            std::vector<EarlyTableCheck*> taken;
            for (auto* e : early_)
                if (e->table() == *name) taken.push_back(e);
            checks_.push_back(TableCheck{std::move(*name), std::nullopt, false, std::move(taken)});
            return {};
        });
        if (!rows) return map_database_error(std::move(rows.error()));
        // The foreign-key check, table by table, reads as long as the whole-file check: it runs
        // beside it, the three child tables side by side. What its threads leave (no thread, no
        // connection) the primary runs after its own check.
        fk_.resize(checks_.size());
        for (int i = 0; i < 3; ++i) {
            try {
                foreign_keys_.emplace_back([this] {
                    on_own_connection([this](DatabaseConnection& own) { drain_foreign_keys(own); });
                });
            } catch (const std::system_error&) {
                break;
            }
        }
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t wanted = std::min<std::size_t>({3, checks_.size(), cores});
        for (std::size_t i = 0; i < wanted; ++i) {
            try {
                helpers_.emplace_back([this] { help(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers; the primary takes what is left
            }
        }
        return std::nullopt;
    }

    // The primary's share, on `conn`, whose mapping setting comes back afterwards.
    void run_primary(DatabaseConnection& conn) {
        std::int64_t mapped_before = 0;
        if (auto st = conn.prepare("PRAGMA mmap_size"); st) {
            if (auto v = st->query_row([](const Row& row) { return sqlite_row_get_int(row, 0); });
                v) {
                mapped_before = *v;
            }
        }
        map_for_checks(conn, bytes_);
        if (auto text = verdict_text(conn, "PRAGMA quick_check", nullptr); !text) {
            quick_failure_ = map_database_error(std::move(text.error()));
        } else {
            quick_ok_ = *text == "ok";
        }
        drain(conn);
        drain_foreign_keys(conn);
        for (auto& t : foreign_keys_)
            if (t.joinable()) t.join();
        (void)conn.execute_batch("PRAGMA mmap_size=" + std::to_string(mapped_before));
    }

    void join() {
        for (auto& t : helpers_)
            if (t.joinable()) t.join();
        for (auto& t : foreign_keys_)
            if (t.joinable()) t.join();
    }

    // After join: the first failure in the order of the checks (the whole file, its tables in
    // schema order, the foreign keys).
    std::optional<AppError> failure() {
        const AppError broken =
            AppError::make("invalid_package", "Нарушена структура пакета словаря");
        if (quick_failure_) return quick_failure_;
        if (!quick_ok_) return broken;
        for (auto& check : checks_) {
            if (!check.early.empty()) {
                // Together they are the table's check: the first failure in their order.
                check.ok = true;
                for (auto* e : check.early) {
                    auto verdict = e->wait();
                    if (!check.failure && check.ok) {
                        check.failure = std::move(verdict.failure);
                        check.ok = verdict.ok;
                    }
                }
            }
            if (check.failure) return check.failure;
            if (!check.ok) return broken;
        }
        std::uint64_t orphans = 0;
        for (auto& fk : fk_) {
            if (fk.failure) return fk.failure;
            orphans += fk.rows;
        }
        if (orphans != 0) return broken;
        return std::nullopt;
    }

  private:
    // The foreign-key check of one table: the rows of it that break one of its foreign keys.
    struct ForeignKeyCheck {
        std::optional<AppError> failure;  // the statement itself failed
        std::uint64_t rows = 0;
    };
    void drain_foreign_keys(DatabaseConnection& conn) {
        for (;;) {
            const std::size_t i = fk_next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= checks_.size()) return;
            check_foreign_keys(conn, checks_[i].table, fk_[i]);
        }
    }
    static void check_foreign_keys(DatabaseConnection& conn, const std::string& table,
                                   ForeignKeyCheck& out) {
        auto fk = conn.prepare("SELECT COUNT(*) FROM pragma_foreign_key_check(?1)");
        if (!fk) {
            out.failure = map_database_error(std::move(fk.error()));
            return;
        }
        // The name bound, never spliced: it comes from the file under check.
        auto rows = fk->query_row([](const Row& row) { return sqlite_row_get(row, 0); }, table);
        if (!rows) {
            out.failure = map_database_error(std::move(rows.error()));
        } else {
            out.rows = *rows;
        }
    }
    // Runs `work` on a read-only connection of its own, set up for the checks; nothing when the
    // file cannot be opened (the work is then left to the primary).
    template <typename F>
    void on_own_connection(F&& work) {
        auto own = DatabaseConnection::open(file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        if (!own) return;
        sqlite3_progress_handler(own->handle(), 500, &Interrupt::check, &interrupt_);
        map_for_checks(*own, bytes_);
        work(*own);
        sqlite3_progress_handler(own->handle(), 0, nullptr, nullptr);
    }
    void help() {
        on_own_connection([this](DatabaseConnection& own) { drain(own); });
    }
    void drain(DatabaseConnection& conn) {
        for (;;) {
            const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= checks_.size()) return;
            TableCheck& check = checks_[i];
            if (!check.early.empty()) continue;
            check_table(conn, check.table, check.failure, check.ok);
        }
    }

    fs::path file_;
    std::uint64_t bytes_;
    Interrupt& interrupt_;
    std::vector<EarlyTableCheck*> early_;
    std::vector<TableCheck> checks_;  // filled before the helpers start
    std::atomic<std::size_t> next_{0};
    std::vector<std::thread> helpers_;
    std::optional<AppError> quick_failure_;
    bool quick_ok_ = false;
    std::vector<std::thread> foreign_keys_;
    std::vector<ForeignKeyCheck> fk_;  // by table, as checks_
    std::atomic<std::size_t> fk_next_{0};
};

struct StructureCheck::State {
    fs::path file;
    std::uint64_t bytes = 0;
    std::vector<EarlyTableCheck*> early;
    StopFlag stop{false};
    Interrupt interrupt;
    std::optional<AppError> failure;
    std::thread thread;
    // Steps 1 and 2 of the verification, read now: nothing changes the file any more.
    // Its own flag: a later check's failure must not cut it short, since it is reported first.
    StopFlag reading_stop{false};
    ContentRead content;
    std::thread reading;
    bool read = false;

    void read_file() {
        content = read_content(file, interrupt.token, &reading_stop, std::nullopt);
        read = true;
    }
    // Step 5 run ahead; stopped with the structural checks.
    StopFlag files_stop{false};
    ResourceFilesRead files;
    std::thread checking_files;

    void run() {
        auto conn = DatabaseConnection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        if (!conn) {
            failure = map_database_error(std::move(conn.error()));
            return;
        }
        sqlite3_progress_handler(conn->handle(), 500, &Interrupt::check, &interrupt);
        StructureRun structure(file, bytes, interrupt, early);
        failure = structure.start(*conn);
        if (!failure) {
            structure.run_primary(*conn);
            structure.join();
            failure = structure.failure();
        }
        sqlite3_progress_handler(conn->handle(), 0, nullptr, nullptr);
    }
};

StructureCheck::StructureCheck(fs::path file, std::uint64_t bytes, CancelToken token,
                               std::vector<EarlyTableCheck*> early)
    : state_(std::make_unique<State>()) {
    state_->file = std::move(file);
    state_->bytes = bytes;
    state_->early = std::move(early);
    state_->interrupt = Interrupt{std::move(token), &state_->stop};
    try {
        state_->thread = std::thread([s = state_.get()] { s->run(); });
        state_->reading = std::thread([s = state_.get()] { s->read_file(); });
        state_->checking_files = std::thread([s = state_.get()] {
            s->files = check_files_ahead(s->file, s->interrupt.token, s->files_stop);
        });
    } catch (const std::system_error&) {
        // No thread to be had: what did not start runs when its result is asked for.
    }
}

StructureCheck::~StructureCheck() {
    if (!state_) return;
    state_->stop.store(true, std::memory_order_relaxed);
    state_->reading_stop.store(true, std::memory_order_relaxed);
    state_->files_stop.store(true, std::memory_order_relaxed);
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->reading.joinable()) state_->reading.join();
    if (state_->checking_files.joinable()) state_->checking_files.join();
}

void StructureCheck::stop() {
    state_->stop.store(true, std::memory_order_relaxed);
    state_->files_stop.store(true, std::memory_order_relaxed);
    for (auto* e : state_->early)
        e->stop();
}

const ContentRead& StructureCheck::content() {
    if (state_->reading.joinable()) {
        state_->reading.join();
    } else if (!state_->read) {
        state_->read_file();
    }
    return state_->content;
}

const ResourceFilesRead& StructureCheck::resource_files() {
    // Without a thread of its own nothing was checked ahead: the verification checks every row.
    if (state_->checking_files.joinable()) state_->checking_files.join();
    return state_->files;
}

// ---- one table, checked while the rest of the file is written

namespace {
constexpr const char* kNoLocks = "unix-none";
}

struct EarlyTableCheck::State {
    fs::path file;
    std::uint64_t bytes = 0;
    std::string table;
    std::optional<IndexForm> index;  // the index form
    StopFlag stop{false};
    Interrupt interrupt;
    std::mutex mutex;
    std::condition_variable changed;
    bool fixed = false;  // the view of the file is fixed; the writer may go on
    Verdict verdict;
    // Open until the verdict is taken, which is after the writer has closed its own connection:
    // closing any descriptor of a file drops every POSIX lock this process holds on it, the
    // writer's included.
    DatabaseConnection conn;
    std::thread thread;

    void run() {
        check();
        std::lock_guard lock(mutex);
        fixed = true;
        changed.notify_all();
    }

    void check() {
        if (auto c = interrupt.token.check(); !c) {
            verdict.failure = std::move(c.error());
            return;
        }
        auto opened =
            DatabaseConnection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, kNoLocks);
        if (!opened) {
            verdict.failure = map_database_error(std::move(opened.error()));
            return;
        }
        conn = std::move(*opened);
        sqlite3_progress_handler(conn.handle(), 500, &Interrupt::check, &interrupt);
        map_for_checks(conn, bytes);
        // The read transaction starts with the first read and keeps its copy of the first page,
        // and with it the schema, until it ends.
        auto view = conn.execute_batch("BEGIN; SELECT COUNT(*) FROM sqlite_schema;");
        {
            std::lock_guard lock(mutex);
            fixed = true;
            changed.notify_all();
        }
        if (!view) {
            verdict.failure = map_database_error(std::move(view.error()));
        } else if (index) {
            check_index(conn, table, *index, verdict.failure, verdict.ok);
        } else {
            check_table(conn, table, verdict.failure, verdict.ok);
        }
        (void)conn.execute_batch("COMMIT;");
        sqlite3_progress_handler(conn.handle(), 0, nullptr, nullptr);
    }
};

EarlyTableCheck::EarlyTableCheck(fs::path file, std::uint64_t bytes, std::string table,
                                 CancelToken token)
    : EarlyTableCheck(std::move(file), bytes, std::move(table), std::nullopt, std::move(token)) {}

EarlyTableCheck::EarlyTableCheck(fs::path file, std::uint64_t bytes, std::string table,
                                 IndexForm index, CancelToken token)
    : EarlyTableCheck(std::move(file), bytes, std::move(table),
                      std::optional<IndexForm>(std::move(index)), std::move(token)) {}

EarlyTableCheck::EarlyTableCheck(fs::path file, std::uint64_t bytes, std::string table,
                                 std::optional<IndexForm> index, CancelToken token)
    : state_(std::make_unique<State>()) {
    state_->file = std::move(file);
    state_->bytes = bytes;
    state_->table = std::move(table);
    state_->index = std::move(index);
    state_->interrupt = Interrupt{std::move(token), &state_->stop};
    try {
        state_->thread = std::thread([s = state_.get()] { s->run(); });
    } catch (const std::system_error&) {
        state_->run();  // no thread to be had: the check runs now, before the writer goes on
        return;
    }
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->fixed; });
}

EarlyTableCheck::~EarlyTableCheck() {
    if (state_->thread.joinable()) {
        state_->stop.store(true, std::memory_order_relaxed);
        state_->thread.join();
    }
}

bool EarlyTableCheck::available() {
    return sqlite3_vfs_find(kNoLocks) != nullptr;
}

const std::string& EarlyTableCheck::table() const {
    return state_->table;
}

void EarlyTableCheck::stop() {
    state_->stop.store(true, std::memory_order_relaxed);
}

EarlyTableCheck::Verdict EarlyTableCheck::wait() {
    if (state_->thread.joinable()) state_->thread.join();
    state_->conn = DatabaseConnection();
    return state_->verdict;
}

std::optional<AppError> StructureCheck::wait() {
    if (state_->thread.joinable()) {
        state_->thread.join();
    } else if (!state_->stop.load(std::memory_order_relaxed)) {
        state_->run();
    }
    return state_->failure;
}

}  // namespace detail

namespace {

// Steps 3 to 6 on the reader's connection (the counts, the resources, the whole-file check and
// the foreign keys, in that order), the table checks beside them on connections of their own; or,
// when the structural checks already run beside (`early`), the counts and resources alone.
std::optional<AppError> check_database(PackageReader& reader, const CancelToken& token,
                                       StopFlag& stop, Interrupt& interrupt,
                                       detail::StructureCheck* early) {
    if (early != nullptr) {
        if (auto r = check_counts_and_resources(reader, token, &stop, &early->resource_files());
            !r) {
            early->stop();
            return r.error();
        }
        return early->wait();
    }
    auto& conn = reader.connection();
    detail::StructureRun structure(reader.root() / kContentFile, reader.manifest().content_bytes,
                                   interrupt);
    if (auto f = structure.start(conn)) return f;
    if (auto r = check_counts_and_resources(reader, token, &stop); !r) {
        stop.store(true, std::memory_order_relaxed);  // the helpers' work is no longer needed
        return r.error();
    }
    structure.run_primary(conn);
    structure.join();
    return structure.failure();
}

Result<void> verify_content(PackageReader& reader, const CancelToken& token,
                            detail::StructureCheck* early) {
    if (auto c = token.check(); !c) {
        if (early != nullptr) early->stop();
        return c;
    }
    auto& conn = reader.connection();
    StopFlag stop{false};
    Interrupt interrupt{token, &stop};
    sqlite3_progress_handler(conn.handle(), 500, &Interrupt::check, &interrupt);

    // The digest of content.sqlite (about a second per gigabyte) runs on a thread of its own
    // beside the database checks; it reads the file through its own descriptor and both only
    // read. Its failure comes first in the order of the checks, so it stops the others.
    Result<void> content;
    auto check_content = [&] {
        content = early != nullptr ? judge_content(early->content(), reader.manifest())
                                   : check_content_file(reader, token);
        if (!content) {
            stop.store(true, std::memory_order_relaxed);
            if (early != nullptr) early->stop();
        }
    };
    std::thread digest;
    try {
        digest = std::thread(check_content);
    } catch (const std::system_error&) {
        check_content();  // no thread to be had: one after the other
    }
    std::optional<AppError> failure;
    if (!stop.load(std::memory_order_relaxed)) {
        failure = check_database(reader, token, stop, interrupt, early);
    } else if (early != nullptr) {
        (void)early->wait();
    }
    if (digest.joinable()) digest.join();
    conn.remove_cancel_handler();

    // A statement stopped by the interruption surfaces as the cancellation it is.
    if (auto c = token.check(); !c) return c;
    if (!content) return content;
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

}  // namespace

Result<void> verify_package_content(PackageReader& reader, const CancelToken& token) {
    return verify_content(reader, token, nullptr);
}

namespace detail {

Result<void> verify_package_content_with(PackageReader& reader, const CancelToken& token,
                                         StructureCheck& structure) {
    return verify_content(reader, token, &structure);
}

}  // namespace detail

Result<void> verify_package(PackageReader& reader) {
    return verify_package_content(reader, CancelToken());
}

Result<fs::path> packages_dir(const fs::path& root) {
    const fs::path packages = root / "packages";
    std::error_code ec;
    fs::create_directories(packages, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    return packages;
}

Result<fs::path> package_version_dir(const fs::path& packages, std::string_view dictionary_id,
                                     std::string_view dictionary_version) {
    if (auto r = validate_identifier(dictionary_id); !r) return std::unexpected(r.error());
    if (auto r = validate_identifier(dictionary_version); !r) return std::unexpected(r.error());
    return packages / std::string(dictionary_id) / std::string(dictionary_version);
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return std::unexpected(AppError::from_errno(errno));
    }
    return {};
}

Result<FinishedPackage> publish_package(const fs::path& packages, const FinishedPackage& staged) {
    const auto& package = staged.manifest.package;
    auto target = package_version_dir(packages, package.dictionary_id, package.dictionary_version);
    if (!target) return std::unexpected(std::move(target.error()));
    {
        struct stat st {};
        if (::stat(target->c_str(), &st) == 0 || ::lstat(target->c_str(), &st) == 0) {
            return model::fail("package_exists", "Версия словаря уже существует");
        }
    }
    {
        auto reader = PackageReader::open(staged.path);
        if (!reader) return std::unexpected(std::move(reader.error()));
        if (auto r = verify_package(*reader); !r) return std::unexpected(std::move(r.error()));
        const auto& on_disk = reader->manifest().package;
        if (on_disk.dictionary_id != package.dictionary_id ||
            on_disk.dictionary_version != package.dictionary_version) {
            return model::fail("dictionary_mismatch", "Манифест пакета изменился");
        }
    }
    const fs::path parent = target->parent_path();
    if (parent.empty()) return model::fail("invalid_path", "Некорректный путь пакета");
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    // One rename that never replaces: rename(2) would silently replace an empty folder, and a
    // check before it cannot see a folder made in between.
    if (::renameat2(AT_FDCWD, staged.path.c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) !=
        0) {
        const int e = errno;
        if (e == EEXIST || e == ENOTEMPTY) {
            return model::fail("package_exists", "Версия словаря уже существует");
        }
        return std::unexpected(AppError::from_errno(e));
    }
    // Make the move itself durable: both folders changed.
    (void)detail::sync_folder(parent);
    if (const fs::path from = staged.path.parent_path(); !from.empty()) {
        (void)detail::sync_folder(from);
    }
    return FinishedPackage{*target, staged.manifest};
}

}  // namespace wordmere::storage
