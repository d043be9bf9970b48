#include "index/phase_checkpoints.hpp"

#include <atomic>
#include <optional>

#include "wordmere/base/channel.hpp"
#include "wordmere/base/thread.hpp"

namespace wordmere::search::detail {

namespace {

// WAL frames (pages) not yet copied back at which the thread is woken: as often as the writer
// checkpointed before.
constexpr int kThreadFrames = 8192;
// WAL frames at which the writer checkpoints itself after a commit. Only then does the WAL start
// over from its beginning (a checkpoint beside the writer never catches up with its last commit),
// so this bounds the WAL file; by then the thread has copied all but its last frames.
constexpr int kWriterFrames = 4 * kThreadFrames;

constexpr base::ThreadName kThreadName = "wordmere-ckpt";

}  // namespace

struct PhaseCheckpoints::State {
    storage::DatabaseConnection& writer;
    // Frames of the WAL the thread has copied back, as it last saw them.
    std::atomic<int> copied{0};
    base::Sender<bool> wake;
    std::optional<base::Thread<void>> thread;
};

namespace {

int after_commit(void* context, sqlite3* db, const char* schema, int frames) {
    auto& state = *static_cast<PhaseCheckpoints::State*>(context);
    if (frames >= kWriterFrames) {
        // What SQLite's own automatic checkpoint does; busy (the thread is copying) is no failure.
        (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    int copied = state.copied.load(std::memory_order_relaxed);
    if (frames < copied) copied = 0;  // the WAL started over
    if (frames - copied >= kThreadFrames) (void)state.wake.try_send(true);
    return SQLITE_OK;
}

}  // namespace

std::unique_ptr<PhaseCheckpoints> PhaseCheckpoints::start(storage::DatabaseConnection& writer,
                                                          const std::filesystem::path& database) {
    auto conn = storage::DatabaseConnection::open(database, SQLITE_OPEN_READWRITE);
    if (!conn) return nullptr;
    // The same syncs as the writer's; reading the schema opens the WAL for the checkpoints.
    if (!conn->execute_batch("PRAGMA synchronous=NORMAL;PRAGMA schema_version;")) return nullptr;
    auto [wake, woken] = base::make_channel<bool>(1);
    auto state = std::unique_ptr<State>(new State{writer, {0}, std::move(wake), std::nullopt});
    auto thread = base::spawn(kThreadName, [conn = std::move(*conn), woken = std::move(woken),
                                            &copied = state->copied]() mutable {
        while (woken.recv()) {
            int log = 0;
            int done = 0;
            if (sqlite3_wal_checkpoint_v2(conn.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &log,
                                          &done) == SQLITE_OK) {
                copied.store(done, std::memory_order_relaxed);
            }
        }
    });
    if (!thread) return nullptr;
    state->thread.emplace(std::move(*thread));
    sqlite3_wal_hook(writer.handle(), after_commit, state.get());
    return std::unique_ptr<PhaseCheckpoints>(new PhaseCheckpoints(std::move(state)));
}

PhaseCheckpoints::PhaseCheckpoints(std::unique_ptr<State> state) : state_(std::move(state)) {}

PhaseCheckpoints::~PhaseCheckpoints() {
    // SQLite's own hook back in place before the state goes; the caller sets its bound again.
    sqlite3_wal_autocheckpoint(state_->writer.handle(), kThreadFrames);
    state_->wake.reset();
    if (state_->thread) (void)state_->thread->wait();
}

}  // namespace wordmere::search::detail
