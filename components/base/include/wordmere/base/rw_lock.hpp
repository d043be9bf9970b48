#pragma once

// A reader-writer lock that lets a waiting writer in first: once a writer waits, new readers
// wait behind it, so a steady stream of readers (searches) never starves a change of what they
// read. Meets SharedLockable, for std::shared_lock and std::unique_lock. Not recursive: a thread
// that holds it shared and asks again can wait forever behind a writer that waits for it.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace wordmere::base {

class WriterPreferringMutex {
  public:
    WriterPreferringMutex() = default;
    WriterPreferringMutex(const WriterPreferringMutex&) = delete;
    WriterPreferringMutex& operator=(const WriterPreferringMutex&) = delete;

    void lock() {
        std::unique_lock guard(mutex_);
        ++writers_waiting_;
        writers_.wait(guard, [&] { return !writing_ && readers_ == 0; });
        --writers_waiting_;
        writing_ = true;
    }
    bool try_lock() {
        std::lock_guard guard(mutex_);
        if (writing_ || readers_ != 0) return false;
        writing_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            writing_ = false;
        }
        // Another writer goes first when one waits; the readers check the same count.
        writers_.notify_one();
        readers_cv_.notify_all();
    }

    void lock_shared() {
        std::unique_lock guard(mutex_);
        readers_cv_.wait(guard, [&] { return !writing_ && writers_waiting_ == 0; });
        ++readers_;
    }
    bool try_lock_shared() {
        std::lock_guard guard(mutex_);
        if (writing_ || writers_waiting_ != 0) return false;
        ++readers_;
        return true;
    }
    void unlock_shared() {
        bool last = false;
        {
            std::lock_guard guard(mutex_);
            last = --readers_ == 0;
        }
        if (last) writers_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable writers_;
    std::condition_variable readers_cv_;
    std::size_t readers_ = 0;
    std::size_t writers_waiting_ = 0;
    bool writing_ = false;
};

}  // namespace wordmere::base
