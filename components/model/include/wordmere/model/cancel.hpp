#pragma once

// Cancellation: a shared flag set once, checked by long work between steps, with listeners that
// interrupt what is blocked.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "wordmere/model/error.hpp"

namespace wordmere::model {

// A handle to one shared cancelled flag. Copies share the flag and its listener list; the flag is
// set once and never cleared.
class CancelToken {
    struct Shared {
        std::atomic<bool> cancelled{false};
        std::mutex lock;
        std::uint64_t next_id = 1;
        std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> listeners;
    };

  public:
    // Removes its callback from the token when dropped.
    class Listener {
      public:
        Listener() = default;
        Listener(Listener&& other) noexcept
            : shared_(std::move(other.shared_)), id_(std::exchange(other.id_, 0)) {}
        Listener& operator=(Listener&& other) noexcept;
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;
        ~Listener() { reset(); }
        void reset();

      private:
        friend class CancelToken;
        Listener(std::weak_ptr<Shared> shared, std::uint64_t id)
            : shared_(std::move(shared)), id_(id) {}
        std::weak_ptr<Shared> shared_;
        std::uint64_t id_ = 0;
    };

    CancelToken() : state_(std::make_shared<Shared>()) {}

    // Sets the flag, then calls every listener once, outside the token's lock, in the order they
    // were added. Cancelling again does nothing.
    void cancel() const;
    bool is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }
    // "cancelled" once the flag is set.
    Result<void> check() const;

    // Adds a callback run once when the token is cancelled; on a token already cancelled it runs
    // at once, on this thread, and nothing is registered.
    [[nodiscard]] Listener on_cancel(std::function<void()> callback) const;

    static AppError cancelled_error();

  private:
    std::shared_ptr<Shared> state_;
};

}  // namespace wordmere::model
