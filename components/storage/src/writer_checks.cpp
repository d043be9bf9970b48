#include "writer_checks.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "wordmere/base/thread.hpp"

namespace wordmere::storage::detail {

namespace fs = std::filesystem;

namespace {

// Step 5 run ahead, on a connection of its own: the rows are read in chunks and each chunk's
// files are checked on several threads; it ends at the first row that fails. Stopped, it keeps
// nothing, since a stopped digest is no verdict.
ResourceFilesRead check_files_ahead(const fs::path& content, const CancelToken& token,
                                    const StopFlag& stop) {
    ResourceFilesRead out;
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
        // What it throws ends the process: a row it left unjudged would read as passed.
        auto work = [&]() noexcept {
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
        std::vector<base::Thread<void>> helpers;
        const std::size_t wanted = std::min<std::size_t>(3, chunk.size() / 16);
        helpers.reserve(wanted);
        for (std::size_t t = 0; t < wanted; ++t) {
            auto helper = base::spawn("wordmere-resck", work);
            if (!helper) break;  // fewer hands
            helpers.push_back(std::move(*helper));
        }
        work();
        helpers.clear();  // joins them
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

struct StructureCheck::State {
    fs::path file;
    std::uint64_t bytes = 0;
    std::vector<EarlyTableCheck*> early;
    StopFlag stop{false};
    Interrupt interrupt;
    std::optional<AppError> failure;
    std::optional<base::Thread<void>> thread;  // each of the three: none when it did not start
    // Steps 1 and 2 of the verification, read now: nothing changes the file any more.
    // Its own flag: a later check's failure must not cut it short, since it is reported first.
    StopFlag reading_stop{false};
    ContentRead content;
    std::optional<base::Thread<void>> reading;
    bool read = false;

    void read_file() {
        content = read_content(file, interrupt.token, &reading_stop, std::nullopt);
        read = true;
    }
    // Step 5 run ahead; stopped with the structural checks.
    StopFlag files_stop{false};
    ResourceFilesRead files;
    std::optional<base::Thread<void>> checking_files;

    void run() {
        auto conn = DatabaseConnection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        if (!conn) {
            failure = map_package_database_error(std::move(conn.error()));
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
    // Without a thread, what did not start runs when its result is asked for. What they throw
    // ends the process: a check cut short would read as passed.
    State* s = state_.get();
    if (auto checking = base::spawn("wordmere-struct", [s]() noexcept { s->run(); })) {
        s->thread = std::move(*checking);
        if (auto reading = base::spawn("wordmere-digest", [s]() noexcept { s->read_file(); })) {
            s->reading = std::move(*reading);
            if (auto files = base::spawn("wordmere-resck", [s]() noexcept {
                    s->files = check_files_ahead(s->file, s->interrupt.token, s->files_stop);
                })) {
                s->checking_files = std::move(*files);
            }
        }
    }
}

StructureCheck::~StructureCheck() {
    if (!state_) return;
    state_->stop.store(true, std::memory_order_relaxed);
    state_->reading_stop.store(true, std::memory_order_relaxed);
    state_->files_stop.store(true, std::memory_order_relaxed);
    state_->thread.reset();  // each joins its thread
    state_->reading.reset();
    state_->checking_files.reset();
}

void StructureCheck::stop() {
    state_->stop.store(true, std::memory_order_relaxed);
    state_->files_stop.store(true, std::memory_order_relaxed);
    for (auto* e : state_->early)
        e->stop();
}

const ContentRead& StructureCheck::content() {
    if (state_->reading) {
        state_->reading.reset();  // joins it
    } else if (!state_->read) {
        state_->read_file();
    }
    return state_->content;
}

const ResourceFilesRead& StructureCheck::resource_files() {
    // Without a thread of its own nothing was checked ahead: the verification checks every row.
    state_->checking_files.reset();  // joins it
    return state_->files;
}

std::optional<AppError> StructureCheck::wait() {
    if (state_->thread) {
        state_->thread.reset();  // joins it
    } else if (!state_->stop.load(std::memory_order_relaxed)) {
        state_->run();
    }
    return state_->failure;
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
    std::optional<base::Thread<void>> thread;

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
            verdict.failure = map_package_database_error(std::move(opened.error()));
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
            verdict.failure = map_package_database_error(std::move(view.error()));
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
    // What it throws there ends the process: the view of the file would never be fixed.
    State* s = state_.get();
    auto thread = base::spawn("wordmere-early", [s]() noexcept { s->run(); });
    if (!thread) {
        s->run();  // no thread to be had: the check runs now, before the writer goes on
        return;
    }
    s->thread = std::move(*thread);
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->fixed; });
}

EarlyTableCheck::~EarlyTableCheck() {
    if (state_->thread) {
        state_->stop.store(true, std::memory_order_relaxed);
        state_->thread.reset();  // joins it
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
    state_->thread.reset();  // joins it
    state_->conn = DatabaseConnection();
    return state_->verdict;
}

}  // namespace wordmere::storage::detail
