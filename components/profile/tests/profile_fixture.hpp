#pragma once

// A profile on disk for the tests: real catalogs written by the storage code, write-ahead logs
// left unchecked-pointed on purpose, packages and staging folders, and a child process that holds
// a lock the way another program would.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "wordmere/model/error.hpp"
#include "wordmere/storage/catalog.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "wordmere/storage/user_data.hpp"

namespace wordmere::profile::testing {

namespace fs = std::filesystem;
using storage::testing::read_file;

// Writes the file, creating its folders first.
inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    storage::testing::write_file(path, bytes);
}

// A raw connection that the test closes itself (to keep a write-ahead log unchecked-pointed).
class RawDb {
  public:
    explicit RawDb(const fs::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
    ~RawDb() { sqlite3_close(db_); }
    void sql(const std::string& text) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
    }
    long long count(const std::string& query) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, query.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        long long n = -1;
        if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return n;
    }

  private:
    sqlite3* db_ = nullptr;
};

// library.sqlite (schema 2) and user.sqlite as the storage code creates them.
inline void make_catalogs(const fs::path& profile) {
    fs::create_directories(profile);
    ASSERT_TRUE(storage::LibraryCatalog::open_and_migrate(profile).has_value());
    ASSERT_TRUE(storage::UserDataStore::open(profile).has_value());
}

inline std::string module_job(const std::string& id, const std::string& module_ref_json) {
    return R"({"job_id":")" + id + R"(","import_binding":{"binding_kind":"module")" +
           (module_ref_json.empty() ? std::string() : ",\"module_ref\":" + module_ref_json) + "}}";
}

inline void set_schema(const fs::path& database, int version) {
    RawDb db(database);
    db.sql("PRAGMA user_version=" + std::to_string(version));
}

// A child process that takes the lock on `file` with flock and keeps it until killed.
class LockHolder {
  public:
    explicit LockHolder(const fs::path& file) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = '0';
        EXPECT_EQ(::read(ready[0], &ok, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(ok, '1');
    }
    ~LockHolder() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

}  // namespace wordmere::profile::testing
