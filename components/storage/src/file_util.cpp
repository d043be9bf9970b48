/*
 * Opens, syncs, reads and writes files through descriptors, reporting failures as errno values.
 * The single reads retry only on EINTR; read_exact_at and write_all loop until the whole size is
 * done, advancing pointer, remaining size and, for reads, the offset.
 */
#include "file_util.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace wordmere::storage::detail {

std::expected<OpenedFile, int> open_regular_file(const std::filesystem::path& path,
                                                 bool no_follow) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (no_follow) flags |= O_NOFOLLOW;
    OpenedFile file;
    file.fd = base::UniqueFd(::open(path.c_str(), flags));
    if (!file.fd) return std::unexpected(errno);
    if (::fstat(file.fd.get(), &file.st) != 0) return std::unexpected(errno);
    if (!S_ISREG(file.st.st_mode)) return std::unexpected(kNotRegular);
    // F_SETFL replaces all the status flags at once, so the current ones are read and only
    // O_NONBLOCK is taken out.
    const int current = ::fcntl(file.fd.get(), F_GETFL);
    if (current < 0 || ::fcntl(file.fd.get(), F_SETFL, current & ~O_NONBLOCK) != 0) {
        return std::unexpected(errno);
    }
    return file;
}

int sync_folder(const std::filesystem::path& folder) {
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno;
    if (::fsync(fd.get()) != 0) return errno;
    // The result of closing counts too, as an error may be reported only then.
    return fd.close();
}

long read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

long read_some(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

int read_exact_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const long n = read_at(fd, p, size, offset);
        if (n < 0) return errno;
        // Nothing read while bytes are still wanted means the file ended. Asking for 100 bytes at
        // offset 950 of a 1,000-byte file reads 50, then 0, and fails.
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

int write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Without this, a write that takes nothing would repeat forever.
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace wordmere::storage::detail
