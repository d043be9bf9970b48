/*
 * Gives the profile code its file operations: resolving and comparing paths, measuring, copying,
 * hashing and flushing, and reading a database's schema version. A backup uses them in that
 * spirit: sizes are summed first, databases are copied through SQLite and other files byte by
 * byte, then the copies are hashed and finally flushed. The tree operations walk by recursion and
 * refuse symbolic links, so they do not wander out of the folder they were given. They share no
 * state and report failures as results; a failed copy or write leaves its partial output for the
 * caller to remove.
 */
#include "wordmere/profile/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "fs_detail.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::profile {

namespace fs = std::filesystem;
using detail::invalid;
using detail::io;
using detail::io_errno;

AppError invalid_backup_error() {
    return AppError::make(model::code::profile_backup_invalid, kInvalidBackupMessage);
}

// Makes the path absolute and resolves links in the parent only; the last name is kept as given,
// so a profile folder that is itself a link can still be recognised as one. With /home/u as
// current folder and /home/u/lib linking to /data, "lib/p/" becomes /data/p.
Result<fs::path> resolve_profile_path(const fs::path& path) {
    // An empty argument names nothing; taking it as the current folder would make a profile of
    // wherever the program was started.
    if (path.empty()) return invalid();
    std::error_code ec;
    fs::path absolute = path;
    if (!absolute.is_absolute()) {
        const fs::path here = fs::current_path(ec);
        if (ec) return io(ec);
        absolute = here / path;
    }
    // "/a/b/" names the folder b.
    if (absolute.filename().empty() && absolute.has_relative_path()) {
        absolute = absolute.parent_path();
    }
    const auto parent = detail::parent_of(absolute);
    if (!parent) return invalid();
    // fs::canonical needs an existing path, so missing parents are created first. Resolving a path
    // can therefore leave new folders on disk, though not the profile folder itself.
    fs::create_directories(*parent, ec);
    if (ec) return io(ec);
    const fs::path canonical = fs::canonical(*parent, ec);
    if (ec) return io(ec);
    const auto name = detail::final_name_of(absolute);
    if (!name) return invalid();
    return canonical / *name;
}

// Sums file lengths, not disk blocks, and adds nothing for folders: files of 10 and 20 bytes at
// different depths give 30. A missing path measures 0, which lets callers pass optional files
// without checking; a link anywhere in the tree is an error.
Result<std::uint64_t> measure_path_size(const fs::path& path) {
    if (!detail::stat_entry(path)) return 0;
    const auto st = detail::lstat_entry(path);
    if (!st) return io_errno(st.error());
    if (S_ISLNK(st->st_mode)) return invalid();
    if (!S_ISDIR(st->st_mode)) return static_cast<std::uint64_t>(st->st_size);
    auto names = detail::list_names(path);
    if (!names) return std::unexpected(std::move(names.error()));
    std::uint64_t total = 0;
    for (const auto& name : *names) {
        auto size = measure_path_size(path / name);
        if (!size) return size;
        if (*size > std::numeric_limits<std::uint64_t>::max() - total) return invalid();
        total += *size;
    }
    return total;
}

// A step is at least 128 pages and, for small pages, enough to reach 512 KiB. Pages of 512 bytes
// give 1024 a step, 4096 gives 128, and 65536 stays at 128 because 8 would be below the floor. A
// size of zero or less also gives 128, which keeps the division from failing.
int backup_pages_per_step(int page_size) {
    constexpr int kPages = 128;
    constexpr int kMinStepBytes = 128 * 4096;
    if (page_size <= 0) return kPages;
    return std::max(kPages, kMinStepBytes / page_size);
}

namespace {

std::unexpected<AppError> db_failure(int rc, sqlite3* db) {
    return std::unexpected(
        storage::map_database_error(storage::DatabaseFailure::from_sqlite(rc, db)));
}

Result<void> run_sql(sqlite3* db, const char* sql) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    // The extended code tells more than the plain result, and it has to be read before another
    // call on this connection replaces it.
    if (rc != SQLITE_OK) return db_failure(sqlite3_extended_errcode(db), db);
    return {};
}

Result<int> page_size_of(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (const int rc = sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &raw, nullptr);
        rc != SQLITE_OK) {
        return db_failure(rc, db);
    }
    storage::Statement stmt(raw);
    if (const int rc = sqlite3_step(raw); rc != SQLITE_ROW) return db_failure(rc, db);
    return sqlite3_column_int(raw, 0);
}

Result<void> copy_file_contents(const fs::path& source, const fs::path& destination) {
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open from waiting forever
    // on a named pipe with no writer. The type is then checked on the open descriptor, so what was
    // checked is what gets read even if the path is swapped meanwhile.
    base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in) return errno == ELOOP ? invalid() : io_errno(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return io_errno(errno);
    if (!S_ISREG(st.st_mode)) return invalid();
    const mode_t mode = st.st_mode & 07777;
    // O_EXCL: an existing destination is an error and is never overwritten. The owner's write bit
    // is added for the time of the copy: a 0444 source is created as 0644 at most and set to 0444
    // at the end.
    base::UniqueFd out(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode | S_IWUSR));
    if (!out) return io_errno(errno);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return io_errno(errno);
        }
        if (got == 0) break;
        std::size_t done = 0;
        // write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped: after 4096 of 10000 bytes, the next call starts at 4096 with 5904 left.
        while (done < static_cast<std::size_t>(got)) {
            const ssize_t put = ::write(out.get(), buffer.data() + done, got - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                return io_errno(errno);
            }
            done += static_cast<std::size_t>(put);
        }
    }
    // The source's permission bits, read-only ones included, whatever the umask made of them.
    if (::fchmod(out.get(), mode) != 0) return io_errno(errno);
    // Comes after the mode change so that both contents and mode are flushed. The close is checked
    // as well, since some file systems report a failed write only there.
    if (::fsync(out.get()) != 0) return io_errno(errno);
    if (const int error = out.close(); error != 0) return io_errno(error);
    return {};
}

}  // namespace

// Copies through SQLite's backup interface and not byte by byte, so committed data still in the
// write-ahead log is included and the copy is consistent while the source is in use. A missing
// source counts as success and creates nothing; callers must not assume that the destination
// exists afterwards.
Result<void> copy_sqlite_database(const fs::path& source, const fs::path& destination) {
    const auto st = detail::lstat_entry(source);
    if (!st) {
        if (st.error() == ENOENT) return {};
        return io_errno(st.error());
    }
    if (S_ISLNK(st->st_mode) || S_ISDIR(st->st_mode)) return invalid();

    auto src = storage::DatabaseConnection::open(source, SQLITE_OPEN_READONLY);
    if (!src) return std::unexpected(storage::map_database_error(std::move(src.error())));
    // Plain file names: a path is never read as a URI with options of its own.
    auto dst = storage::DatabaseConnection::open(
        destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!dst) return std::unexpected(storage::map_database_error(std::move(dst.error())));
    if (auto r = run_sql(dst->handle(), "PRAGMA synchronous=FULL;"); !r) return r;

    auto page_size = page_size_of(src->handle());
    if (!page_size) return std::unexpected(std::move(page_size.error()));
    const int pages = backup_pages_per_step(*page_size);

    // When this fails, SQLite leaves the error on the destination connection, which is why that
    // handle is asked.
    sqlite3_backup* backup = sqlite3_backup_init(dst->handle(), "main", src->handle(), "main");
    if (backup == nullptr) {
        return db_failure(sqlite3_extended_errcode(dst->handle()), dst->handle());
    }
    int rc = SQLITE_OK;
    for (;;) {
        // SQLITE_OK means pages remain, and busy or locked means the step can be tried again;
        // other codes end the loop. The source is not locked during the pause, so its writers get
        // a turn. A database of 1000 pages at 128 a step is done in 8 steps.
        rc = sqlite3_backup_step(backup, pages);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Called after failed steps too, because it frees the backup object and the destination cannot
    // be closed properly before that. The step's own code is checked first, as it names the cause.
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return db_failure(rc, dst->handle());
    if (finished != SQLITE_OK) return db_failure(finished, dst->handle());
    // The copy carries the source's journal mode; a write-ahead-log copy would need its -wal and
    // -shm files beside it, so the copy is made one file.
    if (auto r = run_sql(dst->handle(), "PRAGMA journal_mode=DELETE;"); !r) return r;
    // Closed by hand so that a failure is reported and not lost, and so that the file is complete
    // before a caller hashes it.
    if (auto r = dst->close(); !r) {
        return std::unexpected(storage::map_database_error(std::move(r.error())));
    }
    return {};
}

// Copies a file or a whole folder without leaving anything out. Existing destination folders are
// accepted, existing destination files are not, so two trees can be merged only while their file
// names do not collide. Links, pipes and other special files fail the copy.
Result<void> copy_tree(const fs::path& source, const fs::path& destination) {
    const auto st = detail::lstat_entry(source);
    if (!st) return io_errno(st.error());
    if (S_ISLNK(st->st_mode)) return invalid();
    std::error_code ec;
    if (S_ISDIR(st->st_mode)) {
        fs::create_directories(destination, ec);
        if (ec) return io(ec);
        auto names = detail::list_names(source);
        if (!names) return std::unexpected(std::move(names.error()));
        for (const auto& name : *names) {
            if (auto r = copy_tree(source / name, destination / name); !r) return r;
        }
        return {};
    }
    if (destination.has_parent_path()) {
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return io(ec);
    }
    return copy_file_contents(source, destination);
}

Result<void> flush_file(const fs::path& path) {
    if (const auto st = detail::stat_entry(path); !st) return io_errno(st.error());
    // A read-only descriptor is enough for fsync, so read-only files need no change of mode.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return io_errno(errno);
    if (::fsync(fd.get()) != 0) return io_errno(errno);
    return {};
}

// Flushes the entries first and the folder holding them last, at each level, so when this succeeds
// both the contents and the names below `folder` have been flushed. The name of `folder` itself
// lies in its parent, which the caller has to flush.
Result<void> flush_tree(const fs::path& folder) {
    auto names = detail::list_names(folder);
    if (!names) return std::unexpected(std::move(names.error()));
    for (const auto& name : *names) {
        const fs::path entry = folder / name;
        const auto st = detail::lstat_entry(entry);
        if (!st) return io_errno(st.error());
        if (S_ISLNK(st->st_mode)) return invalid();
        auto r = S_ISDIR(st->st_mode) ? flush_tree(entry) : flush_file(entry);
        if (!r) return r;
    }
    // On this platform a file's name lives in its folder: the folder is flushed as well.
    return detail::sync_folder(folder);
}

Result<FileHash> hash_file(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return errno == ELOOP ? invalid() : io_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return io_errno(errno);
    if (!S_ISREG(st.st_mode)) return invalid();
    base::FdDigestOptions options;
    options.chunk_bytes = 65536;
    auto digest = base::sha256_of_fd(fd.get(), options);
    if (!digest) return io(digest.error());
    // The byte count comes from the same read as the digest, not from the earlier fstat, so the
    // two describe the same bytes even if the file grew in between.
    return FileHash{std::move(digest->hex), digest->bytes};
}

// Fails if the path exists already. Success means that contents and name are both flushed: first
// the file, then its folder. Empty `bytes` make an empty file.
Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return io_errno(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return io_errno(errno);
        }
        done += static_cast<std::size_t>(put);
    }
    if (::fsync(fd.get()) != 0) return io_errno(errno);
    if (const int error = fd.close(); error != 0) return io_errno(error);
    // A bare name such as "x" has no parent path; its folder is the current one.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    return detail::sync_folder(folder);
}

// A missing database reads as 0, in line with copy_sqlite_database, which skips it. The stored
// number is wider than the result, so values below 0 or above 4294967295 are refused instead of
// being cut to a wrong version.
Result<std::uint32_t> read_schema_version(const fs::path& database) {
    if (!detail::stat_entry(database)) return 0;
    auto conn = storage::DatabaseConnection::open(database, SQLITE_OPEN_READONLY);
    if (!conn) return std::unexpected(storage::map_database_error(std::move(conn.error())));
    auto version = storage::read_schema_version(*conn);
    if (!version) return std::unexpected(storage::map_database_error(std::move(version.error())));
    if (*version < 0 || *version > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(storage::map_database_error(storage::DatabaseFailure::of(
            storage::DatabaseFailureKind::integral_value_out_of_range)));
    }
    return static_cast<std::uint32_t>(*version);
}

// f_bavail counts the blocks open to ordinary users, without those reserved for the superuser, in
// units of f_frsize: 1000000 blocks of 4096 bytes are 4096000000 bytes. A product beyond 64 bits
// is held at the maximum, because a wrapped one could look like a full disk. The folder must
// exist.
Result<std::uint64_t> volume_free_space(const fs::path& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return io_errno(errno);
    const std::uint64_t blocks = vfs.f_bavail;
    const std::uint64_t size = vfs.f_frsize;
    if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return blocks * size;
}

// Compares whole components, so /a/b/c is within /a/b but /a/bc is not, and a path is within
// itself. It never looks at the disk: links and ".." are not resolved, so callers pass resolved
// paths when that matters. An empty `outer` contains everything.
bool path_within(const fs::path& inner, const fs::path& outer) {
    const auto parts = [](const fs::path& p) {
        std::vector<fs::path> out;
        for (const auto& c : p) {
            if (!c.empty()) out.push_back(c);  // a trailing separator is no component
        }
        return out;
    };
    const auto in = parts(inner);
    const auto out = parts(outer);
    // The length check has to come first: std::equal reads as many components of `in` as `out` has
    // and would run past the end of a shorter one.
    return out.size() <= in.size() && std::equal(out.begin(), out.end(), in.begin());
}

}  // namespace wordmere::profile
