#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <utility>

namespace wordmere::storage::detail {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();
    int release() { return std::exchange(fd_, -1); }
    // Closes and reports a deferred error (errno), 0 on success.
    int close();

  private:
    int fd_ = -1;
};

struct OpenedFile {
    UniqueFd fd;
    struct stat st {};
};

// An errno, or kNotRegular when the opened object is not a regular file.
inline constexpr int kNotRegular = -1;

// Opens for reading and requires a regular file on the descriptor itself, so that nothing can be
// swapped in between a check and the open. Opened non-blocking so that a FIFO cannot hang the
// open; the flag is cleared again once the file is known to be regular. With `no_follow` a
// symbolic link in the last component is refused (ELOOP).
std::expected<OpenedFile, int> open_regular_file(const std::filesystem::path& path, bool no_follow);

// fsync of a folder, so that names created or renamed in it survive a power loss; 0 or errno.
int sync_folder(const std::filesystem::path& folder);

// One read of up to `size` bytes, repeated only when interrupted; -1 with errno on failure.
long read_some(int fd, void* buffer, std::size_t size);
// One positioned read of up to `size` bytes at `offset`, repeated only when interrupted; -1 with
// errno on failure. The descriptor's own position does not move.
long read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);
// Writes everything, repeating interrupted and short writes; 0 or an errno.
int write_all(int fd, const void* data, std::size_t size);

}  // namespace wordmere::storage::detail
