#pragma once

// The result of work handed to another thread: `Task<T>` waits for it and gives it back as a
// value, also when the work threw, was dropped unrun, or found no thread to run on. Those three
// are `TaskError`s; base sits below the error records, so the callers name them for the user.

#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace wordmere::base {

enum class TaskError {
    no_thread,  // the system gave no thread to run it on
    failed,     // it ended by an exception
    abandoned,  // it was dropped before it ran: its executor stopped first
};

// A short English text for logs and refusals.
std::string_view describe(TaskError error);

namespace detail {

template <typename T>
class TaskState {
  public:
    // The first result counts; later ones are dropped.
    void set(std::expected<T, TaskError> result) {
        {
            std::lock_guard lock(mutex_);
            if (result_) return;
            result_.emplace(std::move(result));
        }
        done_.notify_all();
    }
    bool ready() {
        std::lock_guard lock(mutex_);
        return result_.has_value();
    }
    std::expected<T, TaskError> take() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return result_.has_value(); });
        return std::move(*result_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<std::expected<T, TaskError>> result_;
};

// The running end of a task: calls the function once and stores what came of it; destroyed
// without having run, it stores `abandoned`, so no waiter is left waiting.
template <typename T, typename F>
class PackagedTask {
  public:
    PackagedTask(std::shared_ptr<TaskState<T>> state, F function)
        : state_(std::move(state)), function_(std::move(function)) {}
    PackagedTask(PackagedTask&&) noexcept = default;
    PackagedTask& operator=(PackagedTask&&) = delete;
    PackagedTask(const PackagedTask&) = delete;
    PackagedTask& operator=(const PackagedTask&) = delete;
    ~PackagedTask() {
        if (state_) state_->set(std::unexpected(TaskError::abandoned));
    }

    void operator()() {
        const auto state = std::move(state_);
        if (!state) return;
        try {
            if constexpr (std::is_void_v<T>) {
                std::invoke(function_);
                state->set({});
            } else {
                state->set(std::invoke(function_));
            }
        } catch (...) {
            state->set(std::unexpected(TaskError::failed));
        }
    }

  private:
    std::shared_ptr<TaskState<T>> state_;
    F function_;
};

template <typename F>
using TaskResult = std::invoke_result_t<std::decay_t<F>&>;

}  // namespace detail

template <typename T>
class Task {
  public:
    static_assert(!std::is_reference_v<T>, "a task returns a value, not a reference");

    // A handle of no task.
    Task() = default;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    // A task that has already ended with `error`.
    static Task fail(TaskError error) {
        auto state = std::make_shared<detail::TaskState<T>>();
        state->set(std::unexpected(error));
        return Task(std::move(state));
    }

    bool valid() const { return state_ != nullptr; }
    // True once the result is there, so that wait() returns at once.
    bool ready() const { return state_ && state_->ready(); }
    // Waits for the task to end and hands its result over; once per task (the handle is empty
    // afterwards). A handle of no task reads abandoned.
    std::expected<T, TaskError> wait() {
        if (!state_) return std::unexpected(TaskError::abandoned);
        return std::exchange(state_, nullptr)->take();
    }

  private:
    std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

// A task's two ends: the handle to keep and the body to run.
template <typename F>
auto package(F&& function) {
    using T = TaskResult<F>;
    auto state = std::make_shared<TaskState<T>>();
    return std::pair{Task<T>(state),
                     PackagedTask<T, std::decay_t<F>>(state, std::forward<F>(function))};
}

}  // namespace detail

}  // namespace wordmere::base
