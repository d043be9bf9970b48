#pragma once

// A fixed set of named threads that run tasks in the order given, owned by one object that
// joins them when it goes. Tasks return their results through `Task<T>`; a task that throws
// fails alone. When the system gives no thread at all, every task reports no_thread instead of
// running, so its caller answers as for any other failed task.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "wordmere/base/task.hpp"
#include "wordmere/base/thread.hpp"

namespace wordmere::base {

class Executor {
  public:
    // Starts up to `threads` threads named `name`; size() tells how many the system gave.
    Executor(const ThreadName& name, std::size_t threads, ThreadOptions options = {});
    // stop(); never from one of its own threads.
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    std::size_t size() const { return size_; }

    // Queues `function`; its handle gives what it returns.
    template <typename F>
    Task<detail::TaskResult<F>> submit(F&& function) {
        auto [task, body] = detail::package(std::forward<F>(function));
        if (!enqueue(std::move(body))) return Task<detail::TaskResult<F>>::fail(refusal());
        return std::move(task);
    }

    // Queues work whose result nobody waits for. What it throws is dropped. When it cannot run
    // (no thread, or stopped) it is destroyed unrun, which the work's own objects may answer.
    void post(std::move_only_function<void()> work) { (void)enqueue(std::move(work)); }

    // Refuses new tasks, destroys the queued ones unrun (their handles read abandoned) and waits
    // for those running. Called again it does nothing.
    void stop();

  private:
    struct State;

    // False when the work was refused; it is destroyed by then.
    bool enqueue(std::move_only_function<void()> work);
    TaskError refusal() const { return size_ == 0 ? TaskError::no_thread : TaskError::abandoned; }

    std::unique_ptr<State> state_;
    std::size_t size_ = 0;
};

}  // namespace wordmere::base
