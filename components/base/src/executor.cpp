/*
 * Runs posted work on a fixed set of threads that share one first-in, first-out queue under a
 * mutex. Each thread takes an item under the lock and runs it outside, so work may itself post
 * more. Stopping refuses new work, drops what has not begun and waits for what is running.
 */
#include "wordmere/base/executor.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace wordmere::base {

struct Executor::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::move_only_function<void()>> queue;
    bool stopping = false;
    std::vector<detail::NativeThread> threads;

    void run() {
        for (;;) {
            std::move_only_function<void()> work;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                // Stopping wins over waiting work: a thread leaves even if items were still
                // queued.
                if (stopping) return;
                work = std::move(queue.front());
                queue.pop_front();
            }
            try {
                work();
            } catch (...) {
                // Posted work's failure is its own; a Task has stored it before this.
            }
        }
    }
};

Executor::Executor(const ThreadName& name, std::size_t threads, ThreadOptions options)
    : state_(std::make_unique<State>()) {
    state_->threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        // The thread holds a plain pointer to the State, so it must be joined before state_ is
        // freed; the destructor does that through stop().
        auto thread = detail::NativeThread::start(name, options, [s = state_.get()] { s->run(); });
        if (!thread) break;  // fewer threads; with none, every task reads no_thread
        state_->threads.push_back(std::move(*thread));
    }
    size_ = state_->threads.size();
    // With no thread to drain the queue, work would wait forever, so enqueue() is made to refuse
    // it.
    if (size_ == 0) state_->stopping = true;
}

Executor::~Executor() {
    stop();
}

bool Executor::enqueue(std::move_only_function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopping) {
            state_->queue.push_back(std::move(work));
            state_->wake.notify_one();
            return true;
        }
    }
    work = nullptr;  // destroyed outside the lock: what it holds may post again
    return false;
}

void Executor::stop() {
    std::deque<std::move_only_function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->queue);
    }
    state_->wake.notify_all();
    // Cleared after the lock is released, because destroying an item may call enqueue(), which
    // takes the same mutex.
    dropped.clear();
    for (auto& thread : state_->threads)
        thread.join();
}

}  // namespace wordmere::base
