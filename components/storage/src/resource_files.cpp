#include "resource_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "file_util.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/base/unique_fd.hpp"

namespace wordmere::storage::detail {

namespace fs = std::filesystem;

namespace {
// Bytes queued before put waits for the thread.
constexpr std::size_t kQueuedBytes = std::size_t(32) << 20;

// Writes `bytes` as the file `name` of `folder` through a ".part" file of its own: 0 or an errno,
// and no ".part" file left on a failure.
int write_whole_file(const fs::path& folder, const std::string& name, const std::string& bytes) {
    auto random = base::new_uuid_v4();
    if (!random) return EIO;  // no name to write under: a failed write, as the writer reports it
    const fs::path part = folder / (*random + ".part");
    base::UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out) return errno;
    int e = write_all(out.get(), bytes.data(), bytes.size());
    if (e == 0) e = out.close();
    if (e == 0 && ::rename(part.c_str(), (folder / name).c_str()) != 0) e = errno;
    if (e != 0) ::unlink(part.c_str());
    return e;
}

}  // namespace

struct ResourceFiles::State {
    fs::path folder;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::string, std::string>> queued;  // name, bytes
    std::size_t queued_bytes = 0;
    bool busy = false;  // the thread writes a file
    bool stop = false;
    std::atomic<int> error{0};
    bool started = false;
    std::optional<base::Thread<void>> thread;  // none when the system gave none

    explicit State(fs::path f) : folder(std::move(f)) {}

    void fail(int e) {
        int none = 0;
        error.compare_exchange_strong(none, e, std::memory_order_relaxed);
    }

    // What it throws ends the process: put and drain would wait for it for ever.
    void run() noexcept {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || !queued.empty(); });
            if (stop) return;
            auto file = std::move(queued.front());
            queued.pop_front();
            busy = true;
            lock.unlock();
            if (error.load(std::memory_order_relaxed) == 0) {
                if (const int e = write_whole_file(folder, file.first, file.second); e != 0)
                    fail(e);
            }
            const std::size_t size = file.second.size();
            file = {};
            lock.lock();
            queued_bytes -= size;
            busy = false;
            changed.notify_all();
        }
    }
};

ResourceFiles::ResourceFiles(fs::path folder)
    : state_(std::make_unique<State>(std::move(folder))) {}

void ResourceFiles::stop() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.started = true;  // no thread after this one
        s.stop = true;
        s.changed.notify_all();
    }
    s.thread.reset();  // joins it
    std::lock_guard lock(s.mutex);
    s.queued.clear();
    s.queued_bytes = 0;
}

ResourceFiles::~ResourceFiles() {
    stop();
}

int ResourceFiles::put(std::string name, std::string bytes) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (!s.started) {
        s.started = true;
        // Without a thread each file is written as it comes.
        if (auto thread = base::spawn("wordmere-res", [&s] { s.run(); }))
            s.thread = std::move(*thread);
    }
    if (const int e = s.error.load(std::memory_order_relaxed); e != 0) return e;
    if (!s.thread) {
        lock.unlock();
        if (const int e = write_whole_file(s.folder, name, bytes); e != 0) s.fail(e);
        return s.error.load(std::memory_order_relaxed);
    }
    // One file larger than the limit still goes, once the queue is empty.
    s.changed.wait(
        lock, [&] { return s.queued_bytes == 0 || s.queued_bytes + bytes.size() <= kQueuedBytes; });
    s.queued_bytes += bytes.size();
    s.queued.emplace_back(std::move(name), std::move(bytes));
    s.changed.notify_all();
    return s.error.load(std::memory_order_relaxed);
}

int ResourceFiles::drain() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.queued.empty() && !s.busy; });
    return s.error.load(std::memory_order_relaxed);
}

int ResourceFiles::error() const {
    return state_->error.load(std::memory_order_relaxed);
}

}  // namespace wordmere::storage::detail
