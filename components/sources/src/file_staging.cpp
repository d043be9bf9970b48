/*
 * Looks at picked paths and brings files into the staging folder. One function tells whether a
 * path is an archive; another copies a regular file under its own name, by sharing blocks where
 * the file system can and by chunks otherwise, and the chunked copy stops when the session closes.
 * Two small helpers create a single folder and resolve a path. Failed system calls here come back
 * as errors built from errno, except a failed clone, which leads to the plain copy.
 */
#include "wordmere/sources/file_staging.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "io.hpp"
#include "messages.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/names.hpp"

namespace wordmere::sources {

namespace fs = std::filesystem;
using model::AppError;
using model::Result;
namespace code = model::code;

// True means an archive, false a folder or any other file; a symbolic link is an error.
Result<bool> check_source_kind(const fs::path& source) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
    if (S_ISLNK(st.st_mode)) return model::fail(code::invalid_source, detail::kPlainFileOrFolder);
    if (S_ISDIR(st.st_mode)) return false;
    // Non-blocking, so that a FIFO among the picked paths cannot hold the call.
    base::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::unexpected(AppError::from_errno(errno));
    std::array<std::byte, 4> head{};
    ssize_t n;
    do {
        n = ::read(fd.get(), head.data(), head.size());
    } while (n < 0 && errno == EINTR);
    // A FIFO with no writer reads as empty, one with nothing yet as EAGAIN: neither is a ZIP.
    if (n < 0 && errno != EAGAIN) return std::unexpected(AppError::from_errno(errno));
    // The extension alone is enough, so an empty or damaged .zip still counts as an archive; the
    // contents matter only for other names.
    if (has_extension(source.filename().native(), "zip")) return true;
    // Also covers the EAGAIN case, where n is -1, and files shorter than a signature.
    if (n != 4) return false;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    if (b(0) != 'P' || b(1) != 'K') return false;
    // The signatures of a local file header, of the end record that opens an empty archive, and of
    // a split archive.
    return (b(2) == 3 && b(3) == 4) || (b(2) == 5 && b(3) == 6) || (b(2) == 7 && b(3) == 8);
}

Result<fs::path> stage_file_source(const fs::path& source, const fs::path& staging_folder,
                                   const SessionClosedFlag& closed) {
    if (auto open = check_session_open(closed); !open) return std::unexpected(open.error());
    const fs::path name = source.filename();
    // A path ending in a slash has an empty filename, and ".." would lead the target out of the
    // staging folder.
    if (name.empty() || name == "." || name == "..") {
        return model::fail(code::invalid_source, "Нет имени файла");
    }
    auto in = detail::open_regular_file(source);
    if (!in) return std::unexpected(std::move(in.error()));
    const fs::path target = staging_folder / name;
    auto out = detail::create_new_file(target);
    if (!out) return std::unexpected(std::move(out.error()));

    // A clone shares the blocks copy-on-write: as cheap as a link, but the user's later edits
    // stay in the user's file.
    if (::ioctl(out->get(), FICLONE, in->get()) != 0) {
        // Any clone failure leads here, for instance when the two files are on different file
        // systems. Nothing has been written yet, so the copy starts from the beginning.
        auto buffer = std::make_unique<std::array<std::byte, kCopyChunkBytes>>();
        while (true) {
            if (auto open = check_session_open(closed); !open) return std::unexpected(open.error());
            auto n = detail::read_some(in->get(), *buffer);
            if (!n) return std::unexpected(std::move(n.error()));
            if (*n == 0) break;
            auto written = detail::write_all(out->get(), std::span(buffer->data(), *n));
            if (!written) return std::unexpected(std::move(written.error()));
        }
    }
    if (auto flushed = detail::flush_file(out->get()); !flushed) {
        return std::unexpected(std::move(flushed.error()));
    }
    if (const int err = out->close(); err != 0) return std::unexpected(AppError::from_errno(err));
    return target;
}

Result<void> create_folder(const fs::path& path) {
    // Fails when the path already exists or its parent does not; parents are not created.
    if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(AppError::from_errno(errno));
    return {};
}

Result<fs::path> canonical_path(const fs::path& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved) return std::unexpected(AppError::from_errno(errno));
    return fs::path(resolved.get());
}

}  // namespace wordmere::sources
