/*
 * Wraps one SQLite handle and turns failed statements into recorded test failures that do not stop
 * the test; only a failed open throws. The two reading methods share one helper that steps a query
 * once and hands over its first row, so later rows are ignored.
 */
#pragma once

// A plain SQLite connection for tests that look at or change a database behind the code's back.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace wordmere::search::testing {

class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawDb() { close(); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void close() {
        if (db_ != nullptr) sqlite3_close_v2(db_);
        // The cleared handle makes a second close do nothing, so a test may close early and leave
        // the destructor to run later.
        db_ = nullptr;
    }
    sqlite3* handle() const { return db_; }

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
        }
        sqlite3_free(error);
    }
    // Returns an empty string when the query fails or has no row, and "<null>" for a NULL value.
    std::string text(const std::string& sql) {
        std::string out;
        one(sql, [&](sqlite3_stmt* s) {
            const auto* t = sqlite3_column_text(s, 0);
            out = t == nullptr ? "<null>" : reinterpret_cast<const char*>(t);
        });
        return out;
    }
    // Returns -1 when no row was read; a NULL value reads as 0, which is how SQLite converts it.
    std::int64_t integer(const std::string& sql) {
        std::int64_t out = -1;
        one(sql, [&](sqlite3_stmt* s) { out = sqlite3_column_int64(s, 0); });
        return out;
    }

  private:
    template <typename F>
    void one(const std::string& sql, F&& read) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return;
        }
        if (sqlite3_step(s) == SQLITE_ROW) {
            read(s);
        } else {
            ADD_FAILURE() << sql << ": no row";
        }
        sqlite3_finalize(s);
    }
    sqlite3* db_ = nullptr;
};

}  // namespace wordmere::search::testing
