/*
 * Keeps prepared SQLite statements with their connection, and idle readers in a lock-guarded pool,
 * for reuse. A reader finds a statement by its text, or sooner by the address of that text, and
 * prepares it on a miss; the address list only borrows pointers that the text-keyed map owns.
 */
#include "wordmere/search/reader.hpp"

namespace wordmere::search {

PooledReader::~PooledReader() {
    // The statements go before their connection.
    statements_.clear();
}

model::Result<sqlite3_stmt*> PooledReader::statement(std::string_view sql) {
    if (const auto it = statements_.find(sql); it != statements_.end()) {
        sqlite3_reset(it->second.raw());
        sqlite3_clear_bindings(it->second.raw());
        return it->second.raw();
    }
    // A full cache is emptied whole, which finalizes the statements handed out earlier; the
    // address list goes too, or its pointers would dangle.
    if (statements_.size() >= ReaderPool::kMaxStatements) {
        by_address_.clear();
        statements_.clear();
    }
    auto stmt = conn_.prepare_persistent(sql);
    if (!stmt) return std::unexpected(storage::map_database_error(std::move(stmt.error())));
    sqlite3_stmt* raw = stmt->raw();
    statements_.emplace(std::string(sql), std::move(*stmt));
    return raw;
}

model::Result<sqlite3_stmt*> PooledReader::kept_statement(std::string_view lasting_sql) {
    // Compares address and length, not characters, so the text must stay in place, unchanged,
    // while its entry lives.
    for (const auto& [text, stmt] : by_address_) {
        if (text.data() == lasting_sql.data() && text.size() == lasting_sql.size()) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            return stmt;
        }
    }
    auto stmt = statement(lasting_sql);
    if (stmt) by_address_.emplace_back(lasting_sql, *stmt);
    return stmt;
}

void PooledReader::reset_statements() {
    for (auto& [sql, stmt] : statements_)
        sqlite3_reset(stmt.raw());
}

std::unique_ptr<PooledReader> ReaderPool::take() {
    std::lock_guard lock(lock_);
    if (idle_.empty()) return nullptr;
    // Last in, first out: the reader given back most recently is reused first.
    auto reader = std::move(idle_.back());
    idle_.pop_back();
    return reader;
}

void ReaderPool::give_back(std::unique_ptr<PooledReader> reader) {
    if (!reader) return;
    {
        std::lock_guard lock(lock_);
        if (idle_.size() < kMaxIdle) {
            idle_.push_back(std::move(reader));
            return;
        }
    }
    // Closed outside the lock: closing may checkpoint.
}

std::size_t ReaderPool::idle_count() const {
    std::lock_guard lock(lock_);
    return idle_.size();
}

}  // namespace wordmere::search
