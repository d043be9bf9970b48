/*
 * Checks a file that a worker left in its outbox folder against the size and hash the worker
 * announced, and hands back an open descriptor for it. The name is tested as text, the file is
 * opened once relative to the folder, and type, size and content are then checked on that
 * descriptor. The optional canary budget is shared between calls and is charged after a file has
 * passed.
 */
#include "wordmere/contracts/wire/outbox.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "wordmere/base/sha256.hpp"

namespace wordmere::contracts::wire {

namespace {

constexpr std::size_t kMaxOutboxName = 128;

model::AppError bad_path() {
    return model::AppError::make(model::code::worker_outbox_invalid, "Некорректный путь outbox");
}
model::AppError bad_hash() {
    return model::AppError::make(model::code::worker_outbox_hash, "Неверный хеш outbox");
}

}  // namespace

// The allowed characters leave out the slash, so a valid name is one component directly in the
// folder. "." and ".." consist of allowed characters and need their own test; ".a" passes.
bool is_valid_outbox_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxOutboxName || name == "." || name == "..") return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

model::Result<base::UniqueFd> open_folder(const std::filesystem::path& folder) {
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(model::AppError::from_errno(errno));
    return fd;
}

model::Result<OutboxFile> verify_outbox_file(int folder_fd, const std::filesystem::path& folder,
                                             const OutboxRefV1& ref,
                                             const model::CancelToken& cancel,
                                             CanaryBudget* budget) {
    if (auto ok = cancel.check(); !ok) return std::unexpected(ok.error());
    // Testing before the open refuses an oversized file without reading it, and keeps the
    // subtraction at the end from wrapping. With 100 remaining, 100 bytes pass and 101 do not.
    if (budget != nullptr && ref.bytes > budget->remaining) {
        return model::fail(model::code::worker_canary_failed, "Артефакт canary превысил бюджет");
    }
    if (!is_valid_outbox_name(ref.path)) return std::unexpected(bad_path());

    // One open, then every check on the descriptor: the worker still owns the folder and could
    // swap the name between a check by name and an open. O_NONBLOCK keeps a FIFO from blocking
    // the open; O_NOFOLLOW refuses a symbolic link.
    base::UniqueFd fd(::openat(folder_fd, ref.path.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        // ELOOP is what O_NOFOLLOW gives for a symbolic link, so it counts as a bad path; other
        // failures, such as a missing file, keep their errno.
        if (errno == ELOOP) return std::unexpected(bad_path());
        return std::unexpected(model::AppError::from_errno(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(model::AppError::from_errno(errno));
    // A wrong size is refused before any hashing. The type test also keeps out directories, FIFOs
    // and devices, for which st_size says nothing useful.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != ref.bytes) {
        return std::unexpected(bad_path());
    }
    // Reads of a regular file never block; clear the flag anyway for the users of the descriptor.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    base::FdDigestOptions options;
    options.max_bytes = ref.bytes;  // more means the file grew while being read
    options.chunk_bytes = kOutboxHashChunk;
    options.stop = [&cancel] { return cancel.is_cancelled(); };
    auto digest = base::sha256_of_fd(fd.get(), options);
    if (!digest) {
        const auto& e = digest.error();
        // This relies on a token staying cancelled: check() has to fail again here, or there would
        // be no error to take.
        if (e == std::errc::operation_canceled) return std::unexpected(cancel.check().error());
        if (e == std::errc::file_too_large) return std::unexpected(bad_path());
        if (e.category() == std::system_category()) {
            return std::unexpected(model::AppError::from_errno(e.value()));
        }
        return model::fail(model::AppError::internal_error());
    }
    // A file that shrank after fstat yields fewer bytes and ends here as a hash error, while one
    // that grew was reported above as a bad path.
    if (digest->bytes != ref.bytes || digest->hex != ref.sha256) {
        return std::unexpected(bad_hash());
    }
    // Hashing may have moved the offset, and the receiver should read from the first byte.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        return std::unexpected(model::AppError::from_errno(errno));
    }
    // Charged last, so a file that fails a check costs nothing: 100 remaining and a good file of
    // 40 leave 60.
    if (budget != nullptr) budget->remaining -= ref.bytes;
    // The folder argument serves only to build this path, while the open went through folder_fd;
    // the caller must pass two that mean the same directory. To read the bytes that were checked,
    // use the descriptor, since the name may point elsewhere by now.
    return OutboxFile{std::move(fd), folder / ref.path, ref.bytes};
}

model::Result<OutboxFile> verify_outbox_file(const std::filesystem::path& folder,
                                             const OutboxRefV1& ref,
                                             const model::CancelToken& cancel,
                                             CanaryBudget* budget) {
    // The cheap refusals come before the folder is touched.
    if (auto ok = cancel.check(); !ok) return std::unexpected(ok.error());
    if (budget != nullptr && ref.bytes > budget->remaining) {
        return model::fail(model::code::worker_canary_failed, "Артефакт canary превысил бюджет");
    }
    if (!is_valid_outbox_name(ref.path)) return std::unexpected(bad_path());
    auto dir = open_folder(folder);
    if (!dir) return std::unexpected(dir.error());
    // The checks above run again inside this call, which can also be used directly. The opened
    // file does not depend on the folder descriptor staying open.
    return verify_outbox_file(dir->get(), folder, ref, cancel, budget);
}

}  // namespace wordmere::contracts::wire
