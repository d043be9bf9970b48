#pragma once

// Threads of the process, each named for what it does (Linux shows at most 15 bytes of a name,
// in /proc/<pid>/task/<tid>/comm, top and the debugger) and joined by its owner. Every thread is
// made in one place, which turns the system's refusal into TaskError::no_thread.

#include <pthread.h>

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "wordmere/base/task.hpp"

namespace wordmere::base {

// A thread name, checked when compiled: a literal (or constexpr array) of 1 to 15 bytes. Where
// the name passes through a forwarding call (make_unique), spell it ThreadName("…").
class ThreadName {
  public:
    template <std::size_t N>
    requires(N >= 2 && N <= 16) consteval ThreadName(
        const char (&text)[N]) {  // NOLINT: implicit from a literal on purpose
        for (std::size_t i = 0; i + 1 < N; ++i) {
            if (text[i] == '\0') throw "a thread name holds no NUL";  // fails the compile
            text_[i] = text[i];
        }
    }
    const char* c_str() const { return text_.data(); }
    std::string_view view() const { return text_.data(); }

  private:
    std::array<char, 16> text_{};
};

// The settings of a new thread besides its name; 0 bytes of stack takes the system's default.
struct ThreadOptions {
    std::size_t stack_bytes = 0;
};

namespace detail {

// One started thread, joined on destruction unless it was detached.
class NativeThread {
  public:
    NativeThread() = default;
    NativeThread(NativeThread&& other) noexcept
        : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}
    NativeThread& operator=(NativeThread&& other) noexcept {
        if (this != &other) {
            join();
            handle_ = other.handle_;
            joinable_ = std::exchange(other.joinable_, false);
        }
        return *this;
    }
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;
    ~NativeThread() { join(); }

    // The one place where threads are made. The name is set before this returns; `body` runs on
    // the new thread, or is destroyed here when there is none to be had.
    static std::expected<NativeThread, TaskError> start(const ThreadName& name,
                                                        ThreadOptions options,
                                                        std::move_only_function<void()> body);

    bool joinable() const { return joinable_; }
    void join();
    void detach();

  private:
    pthread_t handle_{};
    bool joinable_ = false;
};

}  // namespace detail

// A thread of its own for one task, returning the task's result. Joined when waited for or
// destroyed; an owner that must not wait for it may detach it.
template <typename T>
class Thread {
  public:
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&&) noexcept = default;
    ~Thread() = default;  // joins

    // Waits for the task (joining the thread) and hands its result over; once.
    std::expected<T, TaskError> wait() {
        thread_.join();
        return task_.wait();
    }
    bool ready() const { return task_.ready(); }
    // Lets the thread run on unowned: it must hold everything it touches.
    void detach() { thread_.detach(); }

  private:
    template <typename F>
    friend auto spawn(const ThreadName& name, F&& function, ThreadOptions options)
        -> std::expected<Thread<detail::TaskResult<F>>, TaskError>;
    Thread(detail::NativeThread thread, Task<T> task)
        : task_(std::move(task)), thread_(std::move(thread)) {}

    Task<T> task_;
    detail::NativeThread thread_;  // declared last, so joined first
};

// Runs `function` on a new thread named `name`. Without a thread it fails with no_thread and the
// function is destroyed unrun, so a caller that can do the work itself keeps its own copy.
template <typename F>
auto spawn(const ThreadName& name, F&& function, ThreadOptions options = {})
    -> std::expected<Thread<detail::TaskResult<F>>, TaskError> {
    auto [task, body] = detail::package(std::forward<F>(function));
    auto thread = detail::NativeThread::start(name, options, std::move(body));
    if (!thread) return std::unexpected(thread.error());
    return Thread<detail::TaskResult<F>>(std::move(*thread), std::move(task));
}

}  // namespace wordmere::base
