#pragma once

// One owned file descriptor, closed exactly once. Opening it close-on-exec is the opener's flag
// (O_CLOEXEC, pipe2, accept4): by the time the descriptor reaches here a fork may already have
// copied it.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace wordmere::base {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes the held descriptor (its error dropped) and takes `fd`.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // close(2) can report a deferred write error, which must not be lost: 0 or the errno.
    // EINTR counts as closed, as Linux always releases the descriptor.
    int close() {
        if (fd_ < 0) return 0;
        if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return errno;
        return 0;
    }

  private:
    int fd_ = -1;
};

}  // namespace wordmere::base
