#include "structure_run.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <thread>

#include "messages.hpp"
#include "writer_checks.hpp"

namespace wordmere::storage::detail {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

void check_table(DatabaseConnection& conn, const std::string& table,
                 std::optional<AppError>& failure, bool& ok) {
    auto text = verdict_text(conn, "SELECT * FROM pragma_integrity_check(?1)", &table);
    if (!text) {
        failure = map_package_database_error(std::move(text.error()));
    } else {
        ok = *text == "ok";
    }
}

void map_for_checks(DatabaseConnection& conn, std::uint64_t bytes) {
    const auto size =
        static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, std::uint64_t(1) << 40));
    (void)conn.execute_batch("PRAGMA mmap_size=" + std::to_string(size));
}

template <typename F>
void StructureRun::on_own_connection(F&& work) {
    auto own = DatabaseConnection::open(file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!own) return;
    sqlite3_progress_handler(own->handle(), 500, &Interrupt::check, &interrupt_);
    map_for_checks(*own, bytes_);
    work(*own);
    sqlite3_progress_handler(own->handle(), 0, nullptr, nullptr);
}

namespace {
// The table checks' threads beside the primary: enough for the large tables' indexes of a
// package (entries four, headwords two, zones one) to run at once.
constexpr std::size_t kHelpers = 6;
}  // namespace

std::optional<AppError> StructureRun::start(DatabaseConnection& conn) {
    auto stmt = conn.prepare("SELECT name FROM sqlite_schema WHERE type='table' ORDER BY rowid");
    if (!stmt) return map_package_database_error(std::move(stmt.error()));
    auto rows = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto name = sqlite_row_get_string(row, 0);
        if (!name) return db_fail(std::move(name.error()));
        std::vector<EarlyTableCheck*> taken;
        for (auto* e : early_)
            if (e->table() == *name) taken.push_back(e);
        checks_.push_back(
            TableCheck{std::move(*name), std::nullopt, false, std::move(taken), {}, std::nullopt});
        return {};
    });
    if (!rows) return map_package_database_error(std::move(rows.error()));
    // Where the cheaper forms hold they stand in; a schema they cannot read (which the checks
    // themselves then report) leaves SQLite's own.
    for (std::size_t t = 0; t < checks_.size(); ++t) {
        TableCheck& check = checks_[t];
        if (auto keys = foreign_key_forms(conn, check.table); keys) {
            check.foreign_keys = std::move(*keys);
        }
        if (!check.early.empty()) continue;
        if (auto forms = index_forms(conn, check.table); forms) {
            for (auto& form : *forms)
                check.indexes.push_back(IndexCheck{std::move(form), std::nullopt, false});
        }
        for (std::size_t i = 0; i < check.indexes.size(); ++i)
            work_.push_back(Work{t, i});
        if (check.indexes.empty()) work_.push_back(Work{t, check.indexes.size()});
    }
    // The foreign-key check, table by table, runs beside the whole-file check, the three child
    // tables side by side. What its threads leave (no thread, no
    // connection) the primary runs after its own check. What a thread throws ends the process: a
    // check it left unfinished would read as passed.
    fk_.resize(checks_.size());
    for (int i = 0; i < 3; ++i) {
        auto thread = base::spawn("wordmere-fkey", [this]() noexcept {
            on_own_connection([this](DatabaseConnection& own) { drain_foreign_keys(own); });
        });
        if (!thread) break;
        foreign_keys_.push_back(std::move(*thread));
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t wanted = std::min<std::size_t>({kHelpers, work_.size(), cores});
    for (std::size_t i = 0; i < wanted; ++i) {
        auto thread = base::spawn("wordmere-check", [this]() noexcept { help(); });
        if (!thread) break;  // fewer helpers; the primary takes what is left
        helpers_.push_back(std::move(*thread));
    }
    return std::nullopt;
}

void StructureRun::run_primary(DatabaseConnection& conn) {
    // The settings the checks change on it come back afterwards: the mapping, and the sorter's
    // helper threads that the index form asks for.
    auto setting = [&](const char* sql) -> std::int64_t {
        auto st = conn.prepare(sql);
        if (!st) return 0;
        auto v = st->query_row([](const Row& row) { return sqlite_row_get_int(row, 0); });
        return v ? *v : 0;
    };
    const std::int64_t mapped_before = setting("PRAGMA mmap_size");
    const std::int64_t threads_before = setting("PRAGMA threads");
    map_for_checks(conn, bytes_);
    if (auto text = verdict_text(conn, "PRAGMA quick_check", nullptr); !text) {
        quick_failure_ = map_package_database_error(std::move(text.error()));
    } else {
        quick_ok_ = *text == "ok";
    }
    drain(conn);
    drain_foreign_keys(conn);
    foreign_keys_.clear();  // joins them
    (void)conn.execute_batch("PRAGMA mmap_size=" + std::to_string(mapped_before) +
                             "; PRAGMA threads=" + std::to_string(threads_before));
}

void StructureRun::join() {
    helpers_.clear();  // joins them
    foreign_keys_.clear();
}

std::optional<AppError> StructureRun::failure() {
    const AppError broken =
        AppError::make(model::code::invalid_package, detail::message::broken_structure);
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
        if (!check.indexes.empty()) {
            // Together they are the table's check: the first failure in their order.
            check.ok = true;
            for (auto& index : check.indexes) {
                if (index.failure) return index.failure;
                if (!index.ok) return broken;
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

void StructureRun::drain_foreign_keys(DatabaseConnection& conn) {
    for (;;) {
        const std::size_t i = fk_next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= checks_.size()) return;
        check_foreign_keys(conn, checks_[i], fk_[i]);
    }
}

void StructureRun::check_foreign_keys(DatabaseConnection& conn, const TableCheck& table,
                                      ForeignKeyCheck& out) {
    if (table.foreign_keys) {
        for (const auto& form : *table.foreign_keys) {
            auto orphans = count_orphans(conn, table.table, form);
            if (!orphans) {
                out.failure = map_package_database_error(std::move(orphans.error()));
                return;
            }
            out.rows += *orphans;
        }
        return;
    }
    auto fk = conn.prepare("SELECT COUNT(*) FROM pragma_foreign_key_check(?1)");
    if (!fk) {
        out.failure = map_package_database_error(std::move(fk.error()));
        return;
    }
    // The name bound, never spliced: it comes from the file under check.
    auto rows = fk->query_row([](const Row& row) { return sqlite_row_get(row, 0); }, table.table);
    if (!rows) {
        out.failure = map_package_database_error(std::move(rows.error()));
    } else {
        out.rows = *rows;
    }
}

void StructureRun::help() {
    on_own_connection([this](DatabaseConnection& own) { drain(own); });
}

void StructureRun::drain(DatabaseConnection& conn) {
    for (;;) {
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= work_.size()) return;
        TableCheck& check = checks_[work_[i].table];
        if (work_[i].index < check.indexes.size()) {
            IndexCheck& index = check.indexes[work_[i].index];
            check_index(conn, check.table, index.form, index.failure, index.ok);
        } else {
            check_table(conn, check.table, check.failure, check.ok);
        }
    }
}

}  // namespace wordmere::storage::detail
