#pragma once

// Reader connections that outlive one search: a search takes one from its index and gives it back,
// so the next search finds its prepared statements and its page cache warm instead of opening the
// file, reading the schema and preparing every statement again.

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "wordmere/model/error.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::search {

// One reader connection with the statements prepared on it, by their text.
class PooledReader {
  public:
    explicit PooledReader(storage::DatabaseConnection conn) : conn_(std::move(conn)) {}
    PooledReader(const PooledReader&) = delete;
    PooledReader& operator=(const PooledReader&) = delete;
    ~PooledReader();

    storage::DatabaseConnection& connection() { return conn_; }
    sqlite3* handle() const { return conn_.handle(); }

    // The statement of `sql`, prepared on its first use and kept; reset, its values cleared. It
    // belongs to the reader: the caller resets it when done and never finalises it.
    model::Result<sqlite3_stmt*> statement(std::string_view sql);
    // The same for a text that lives as long as the process (a constant, or a text built once and
    // kept): found by its address, without hashing the text.
    model::Result<sqlite3_stmt*> kept_statement(std::string_view lasting_sql);
    // Resets every kept statement, so that none holds a read transaction open.
    void reset_statements();

  private:
    // Looked up by the text without copying it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    storage::DatabaseConnection conn_;
    std::unordered_map<std::string, storage::Statement, TextHash, std::equal_to<>> statements_;
    // Lasting texts by their address and length, beside their entries in statements_.
    std::vector<std::pair<std::string_view, sqlite3_stmt*>> by_address_;
};

// The idle readers of one index. Any number may be out at once; at most kMaxIdle wait.
class ReaderPool {
  public:
    static constexpr std::size_t kMaxIdle = 8;
    // More distinct statements than this on one reader and its cache starts over.
    static constexpr std::size_t kMaxStatements = 64;

    // An idle reader, or none when every one is out.
    std::unique_ptr<PooledReader> take();
    // Keeps the reader for the next search, or closes it when enough are waiting.
    void give_back(std::unique_ptr<PooledReader> reader);
    std::size_t idle_count() const;

  private:
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<PooledReader>> idle_;
};

}  // namespace wordmere::search
