/*
 * Wraps the system calls for opening, reading, writing and flushing so that a failure comes back
 * as a Result carrying the errno. The two open functions hand over an owning descriptor, while the
 * other three borrow a plain int and leave closing to the caller.
 */
#include "io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "messages.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::sources::detail {

using model::AppError;
using model::Result;

Result<base::UniqueFd> create_new_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(AppError::from_errno(errno));
    return base::UniqueFd(fd);
}

Result<base::UniqueFd> open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO from holding the open; the fstat below refuses it anyway.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        // A final link gives ELOOP: the same refusal as a link found by lstat.
        if (errno == ELOOP) return model::fail(model::code::invalid_source, kPlainFileOrFolder);
        return std::unexpected(AppError::from_errno(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(AppError::from_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return model::fail(model::code::invalid_source, kPlainFileOrFolder);
    // The flag was wanted only for the open, so it is cleared again; if F_GETFL fails, the
    // descriptor is returned with the flag still set.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

Result<std::size_t> read_some(int fd, std::span<std::byte> buffer) {
    while (true) {
        const auto n = ::read(fd, buffer.data(), buffer.size());
        // Zero is end of file, not an error, and a short count is normal, so a caller that wants
        // everything has to loop.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(AppError::from_errno(errno));
    }
}

Result<void> write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(AppError::from_errno(errno));
        }
        // write may accept only part: if it takes 4 of 10 bytes, the next round sends the last 6.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> flush_file(int fd) {
    if (::fsync(fd) != 0) return std::unexpected(AppError::from_errno(errno));
    return {};
}

}  // namespace wordmere::sources::detail
