#pragma once

// The single permit under which module operations run one at a time. A held permit is an owned
// value that gives the permit back when dropped, and keeps the semaphore alive by itself.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace wordmere::modules {

class OperationPermit;

class HeldPermit {
  public:
    HeldPermit() = default;
    HeldPermit(HeldPermit&&) noexcept = default;
    HeldPermit& operator=(HeldPermit&& other) noexcept;
    HeldPermit(const HeldPermit&) = delete;
    HeldPermit& operator=(const HeldPermit&) = delete;
    ~HeldPermit() { release(); }

    explicit operator bool() const { return permit_ != nullptr; }
    void release();

  private:
    friend class OperationPermit;
    explicit HeldPermit(std::shared_ptr<OperationPermit> permit) : permit_(std::move(permit)) {}
    std::shared_ptr<OperationPermit> permit_;
};

class OperationPermit : public std::enable_shared_from_this<OperationPermit> {
  public:
    static std::shared_ptr<OperationPermit> make() {
        return std::shared_ptr<OperationPermit>(new OperationPermit());
    }
    // Waits until the permit is free.
    HeldPermit acquire();
    // The permit at once, or an empty handle when it is taken.
    HeldPermit try_acquire();

  private:
    friend class HeldPermit;
    OperationPermit() = default;
    void give_back();
    std::mutex mutex_;
    std::condition_variable freed_;
    bool taken_ = false;
};

}  // namespace wordmere::modules
