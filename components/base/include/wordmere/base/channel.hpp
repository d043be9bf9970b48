#pragma once

// A bounded queue between threads, in two halves: any number of senders (copies of `Sender`) and
// one `Receiver`. Either end going away is seen by the other: with the last sender gone the
// receiver takes what is queued and then reads "closed"; with the receiver gone every send fails
// with "closed". Nothing here waits without a way out, so an owner can always end its threads.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace wordmere::base {

enum class SendError {
    full,    // try_send only: the channel holds its capacity
    closed,  // the receiver is gone (or closed); the value is dropped
};

enum class RecvError {
    empty,      // try_recv only: nothing queued now
    timed_out,  // recv_for only: nothing came in time
    closed,     // every sender is gone and nothing is left
};

namespace detail {

template <typename T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}

    std::mutex mutex;
    std::condition_variable readable;  // an item came, or the last sender left
    std::condition_variable writable;  // room came, or the receiver left
    std::deque<T> items;
    const std::size_t capacity;
    std::size_t senders = 1;
    bool receiving = true;
};

}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
  public:
    // A sender of no channel: every send fails with closed.
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) *this = Sender(other);
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { reset(); }

    // Queues `value` if there is room now.
    std::expected<void, SendError> try_send(T value) {
        if (!state_) return std::unexpected(SendError::closed);
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiving) return std::unexpected(SendError::closed);
            if (state_->items.size() >= state_->capacity) return std::unexpected(SendError::full);
            state_->items.push_back(std::move(value));
        }
        state_->readable.notify_one();
        return {};
    }

    // Waits for room, then queues `value`; fails only with closed, also when the receiver goes
    // while this waits.
    std::expected<void, SendError> send(T value) {
        if (!state_) return std::unexpected(SendError::closed);
        {
            std::unique_lock lock(state_->mutex);
            state_->writable.wait(lock, [&] {
                return !state_->receiving || state_->items.size() < state_->capacity;
            });
            if (!state_->receiving) return std::unexpected(SendError::closed);
            state_->items.push_back(std::move(value));
        }
        state_->readable.notify_one();
        return {};
    }

    // True once the receiver is gone: nothing sent from now on is read.
    bool closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiving;
    }

    // Lets go of the channel, as the destructor does; the last sender's going closes it.
    void reset() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->readable.notify_all();
        state_.reset();
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
  public:
    // A receiver of no channel: every receive reads closed.
    Receiver() = default;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { drop(); }

    // Waits for a value; closed once every sender is gone and the queue is empty.
    std::expected<T, RecvError> recv() {
        if (!state_) return std::unexpected(RecvError::closed);
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        return take(lock);
    }

    // Waits at most `timeout` for a value.
    template <typename Rep, typename Period>
    std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return std::unexpected(RecvError::closed);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(state_->mutex);
        const bool woken = state_->readable.wait_until(
            lock, deadline, [&] { return !state_->items.empty() || state_->senders == 0; });
        if (!woken) return std::unexpected(RecvError::timed_out);
        return take(lock);
    }

    // A value if one is queued now.
    std::expected<T, RecvError> try_recv() {
        if (!state_) return std::unexpected(RecvError::closed);
        std::unique_lock lock(state_->mutex);
        if (state_->items.empty() && state_->senders != 0) {
            return std::unexpected(RecvError::empty);
        }
        return take(lock);
    }

    // Refuses every later send (senders waiting for room fail at once); what is already queued
    // can still be received.
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiving = false;
        }
        state_->writable.notify_all();
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // With the lock held and something to report: the front value, or closed.
    std::expected<T, RecvError> take(std::unique_lock<std::mutex>& lock) {
        if (state_->items.empty()) return std::unexpected(RecvError::closed);
        std::expected<T, RecvError> value(std::move(state_->items.front()));
        state_->items.pop_front();
        lock.unlock();
        state_->writable.notify_one();
        return value;
    }

    // Closes, and destroys what is queued outside the lock (a value's destructor may send).
    void drop() {
        if (!state_) return;
        std::deque<T> left;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiving = false;
            left.swap(state_->items);
        }
        state_->writable.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel that holds at most `capacity` values (at least one).
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(std::max<std::size_t>(capacity, 1));
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace wordmere::base
