/*
 * Opens files that a worker left in its outbox folder and hands them on once size and SHA-256
 * match the reference. Three paths begin with precheck and open_checked: open_outbox_artifact
 * hashes the file and returns the same descriptor rewound, read_outbox_bytes holds a small file in
 * memory for its caller to hash, and copy_outbox_resource hashes while it copies into a file
 * without a name. The canary budget is tested before the open and charged after the digest
 * matched, for bytes in memory by accept_outbox_digest. A failed call thus leaves the budget as it
 * was.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "outbox_bytes.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/worker/outbox.hpp"

namespace wordmere::worker {

namespace {

model::AppError bad_path() {
    return model::AppError::make(model::code::worker_outbox_invalid, "Некорректный путь outbox");
}
model::AppError bad_hash() {
    return model::AppError::make(model::code::worker_outbox_hash, "Неверный хеш outbox");
}

// The refusals that need no file: cancellation, the canary budget, the name.
model::Result<void> precheck(const OutboxRefV1& ref, const model::CancelToken& cancel,
                             const CanaryBudget* budget) {
    if (auto ok = cancel.check(); !ok) return ok;
    // The charge comes later, so this test is what keeps that subtraction from going below zero:
    // with 100 bytes left, a file of 100 passes and one of 101 is refused. A null budget means no
    // limit.
    if (budget != nullptr && ref.bytes > budget->remaining) {
        return model::fail(model::code::worker_canary_failed, "Артефакт canary превысил бюджет");
    }
    // Must come before any openat: a name with a slash or ".." would lead out of the folder the
    // descriptor stands for.
    if (!is_valid_outbox_name(ref.path)) return std::unexpected(bad_path());
    return {};
}

// One open, then every check on the descriptor: the worker still owns the folder and could swap
// the name between a check by name and an open. O_NONBLOCK keeps a FIFO from blocking the open;
// O_NOFOLLOW refuses a symbolic link.
model::Result<base::UniqueFd> open_checked(int folder_fd, const OutboxRefV1& ref) {
    base::UniqueFd fd(::openat(folder_fd, ref.path.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        // ELOOP is how O_NOFOLLOW reports a symbolic link, so a link counts as an invalid outbox
        // path and not as a system error.
        if (errno == ELOOP) return std::unexpected(bad_path());
        return std::unexpected(model::AppError::from_errno(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(model::AppError::from_errno(errno));
    // The type is tested along with the size because st_size means nothing for a FIFO or a device.
    // A wrong size is refused here, before a byte is read.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != ref.bytes) {
        return std::unexpected(bad_path());
    }
    // Reads of a regular file never block; clear the flag anyway for the users of the descriptor.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // A failed F_GETFL gives -1, which would turn into a mask of nearly all flags, so the flags
    // are then left alone.
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Turns an error of sha256_of_fd into the application's own. The two named conditions go first,
// since a system error code can match them too and would otherwise come out as a plain errno.
model::AppError digest_failure(const std::error_code& e) {
    if (e == std::errc::operation_canceled) return model::CancelToken::cancelled_error();
    if (e == std::errc::file_too_large) return bad_path();
    // The value is an errno in the system category alone; in another category the same number
    // means something else.
    if (e.category() == std::system_category()) return model::AppError::from_errno(e.value());
    return model::AppError::internal_error();
}

// A file of this process that no name reaches: unnamed in the given folder, or in memory.
model::Result<base::UniqueFd> private_file(int folder_fd) {
    // A negative descriptor means there is no private folder, and the copy goes straight to
    // memory.
    if (folder_fd >= 0) {
        base::UniqueFd fd(::openat(folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd) return fd;
        // These three say that the filesystem or kernel has no O_TMPFILE, so memory takes over.
        // Others, such as a full disk or missing permission, are reported and not hidden behind a
        // copy in memory.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return std::unexpected(model::AppError::from_errno(errno));
        }
    }
    base::UniqueFd fd(::memfd_create("wordmere-resource", MFD_CLOEXEC));
    if (!fd) return std::unexpected(model::AppError::from_errno(errno));
    return fd;
}

// A write may take fewer bytes than asked: if 10 of 16 go out, data moves on by 10 and the loop
// writes the remaining 6.
model::Result<void> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const auto n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(model::AppError::from_errno(errno));
        }
        // Without progress the loop would spin for good, so a write of zero bytes ends it as EIO.
        if (n == 0) return std::unexpected(model::AppError::from_errno(EIO));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

bool is_valid_outbox_name(std::string_view name) {
    // The allowed characters below include the dot, so the two folder names need their own
    // refusal. "a..b" stays valid, while "../a" fails on its slash.
    if (name.empty() || name.size() > kMaxOutboxName || name == "." || name == "..") return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

model::Result<base::UniqueFd> open_folder(const std::filesystem::path& folder) {
    // O_NOFOLLOW covers the last component of the path alone; links in the folders above it are
    // still followed.
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(model::AppError::from_errno(errno));
    return fd;
}

model::Result<OutboxFile> open_outbox_artifact(int folder_fd, const std::filesystem::path& folder,
                                               const OutboxRefV1& ref,
                                               const model::CancelToken& cancel,
                                               CanaryBudget* budget) {
    if (auto ok = precheck(ref, cancel, budget); !ok) return std::unexpected(ok.error());
    auto fd = open_checked(folder_fd, ref);
    if (!fd) return std::unexpected(std::move(fd.error()));

    base::FdDigestOptions options;
    options.max_bytes = ref.bytes;  // more means the file grew while being read
    options.chunk_bytes = kOutboxHashChunk;
    options.stop = [&cancel] { return cancel.is_cancelled(); };
    auto digest = base::sha256_of_fd(fd->get(), options);
    if (!digest) return std::unexpected(digest_failure(digest.error()));
    if (digest->bytes != ref.bytes || digest->hex != ref.sha256) {
        return std::unexpected(bad_hash());
    }
    // The caller reads from the current offset, so it has to be 0 wherever the hashing left it.
    if (::lseek(fd->get(), 0, SEEK_SET) != 0) {
        return std::unexpected(model::AppError::from_errno(errno));
    }
    if (budget != nullptr) budget->remaining -= ref.bytes;
    return OutboxFile{std::move(*fd), folder / ref.path, ref.bytes};
}

model::Result<std::string> detail::read_outbox_bytes(int folder_fd, const OutboxRefV1& ref,
                                                     const model::CancelToken& cancel,
                                                     const CanaryBudget* budget) {
    if (auto ok = precheck(ref, cancel, budget); !ok) return std::unexpected(ok.error());
    // A larger reference is the caller's mistake, not the worker's: import_record_batch sends such
    // files to open_outbox_artifact. The limit also bounds the allocation below.
    if (ref.bytes > kArtifactInMemory) return std::unexpected(model::AppError::internal_error());
    auto fd = open_checked(folder_fd, ref);
    if (!fd) return std::unexpected(std::move(fd.error()));

    // One byte of room past the checked size shows a file that grew after its check.
    std::string bytes(static_cast<std::size_t>(ref.bytes) + 1, '\0');
    std::size_t total = 0;
    while (total < bytes.size()) {
        if (auto ok = cancel.check(); !ok) return std::unexpected(ok.error());
        const std::size_t want = std::min(bytes.size() - total, kOutboxHashChunk);
        const auto n = ::read(fd->get(), bytes.data() + total, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(model::AppError::from_errno(errno));
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    // For a reference of 10 bytes the buffer has 11: reading 11 means the file grew, exactly 10 is
    // right, and 7 means it was cut short after fstat and is reported as a hash mismatch.
    if (total > ref.bytes) return std::unexpected(bad_path());
    if (total != ref.bytes) return std::unexpected(bad_hash());
    bytes.resize(total);
    return bytes;
}

model::Result<void> detail::accept_outbox_digest(
    const OutboxRefV1& ref, const std::expected<std::string, std::error_code>& hex,
    CanaryBudget* budget) {
    // No digest could be computed, which says nothing about the file, so this is an internal error
    // and not a hash mismatch.
    if (!hex) return std::unexpected(model::AppError::internal_error());
    if (*hex != ref.sha256) return std::unexpected(bad_hash());
    if (budget != nullptr) budget->remaining -= ref.bytes;
    return {};
}

model::Result<OutboxFile> open_outbox_artifact(const std::filesystem::path& folder,
                                               const OutboxRefV1& ref,
                                               const model::CancelToken& cancel,
                                               CanaryBudget* budget) {
    // Checked again in the overload called below; done here first so that a refused reference does
    // not even open the folder.
    if (auto ok = precheck(ref, cancel, budget); !ok) return std::unexpected(ok.error());
    auto dir = open_folder(folder);
    if (!dir) return std::unexpected(dir.error());
    return open_outbox_artifact(dir->get(), folder, ref, cancel, budget);
}

// The result holds the descriptor of the private copy, while its path still names the file in the
// outbox. Later writes to that file do not reach the copy, and on failure the copy vanishes with
// its descriptor.
model::Result<OutboxFile> copy_outbox_resource(int folder_fd, const std::filesystem::path& folder,
                                               int private_folder_fd, const OutboxRefV1& ref,
                                               const model::CancelToken& cancel,
                                               CanaryBudget* budget) {
    if (auto ok = precheck(ref, cancel, budget); !ok) return std::unexpected(ok.error());
    auto source = open_checked(folder_fd, ref);
    if (!source) return std::unexpected(std::move(source.error()));
    auto copy = private_file(private_folder_fd);
    if (!copy) return std::unexpected(std::move(copy.error()));

    base::Sha256 hash;
    std::vector<char> chunk(kOutboxHashChunk);
    std::uint64_t total = 0;
    for (;;) {
        if (auto ok = cancel.check(); !ok) return std::unexpected(ok.error());
        const auto n = ::read(source->get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(model::AppError::from_errno(errno));
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Tested before the chunk is written, so a file that keeps growing cannot fill the private
        // copy beyond the recorded size.
        if (total > ref.bytes) return std::unexpected(bad_path());
        // Hash and copy take the same buffer, so the digest describes the copy without reading it
        // back.
        hash.update(chunk.data(), static_cast<std::size_t>(n));
        if (auto ok = write_all(copy->get(), chunk.data(), static_cast<std::size_t>(n)); !ok) {
            return std::unexpected(ok.error());
        }
    }
    auto hex = hash.finish_hex();
    if (!hex) return std::unexpected(model::AppError::internal_error());
    if (total != ref.bytes || *hex != ref.sha256) return std::unexpected(bad_hash());
    // The writes left the offset at the end of the copy, where the receiver would read nothing.
    if (::lseek(copy->get(), 0, SEEK_SET) != 0) {
        return std::unexpected(model::AppError::from_errno(errno));
    }
    if (budget != nullptr) budget->remaining -= ref.bytes;
    return OutboxFile{std::move(*copy), folder / ref.path, ref.bytes};
}

}  // namespace wordmere::worker
