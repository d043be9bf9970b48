/*
 * Copies a source into a new file and computes its SHA-256 in the same pass, so the digest
 * describes exactly the bytes that were written. The two public functions differ only in how they
 * read: one from a descriptor, the other from an open ZIP member. Each wraps its reader in a
 * callback and hands it to one shared loop, which holds the byte count to the declared size and
 * checks for a closed session before each read. The fingerprint is returned only after the flush
 * and the close have both succeeded.
 */
#include "digest_copy.hpp"

#include <array>
#include <functional>
#include <memory>

#include "io.hpp"
#include "messages.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/zip_sources.hpp"

namespace wordmere::sources::detail {

namespace fs = std::filesystem;
using model::AppError;
using model::Result;
namespace code = model::code;

namespace {

AppError size_changed() {
    return AppError::make(code::source_changed, "Размер файла изменился при подготовке импорта");
}

// Reads up to the buffer's size; 0 at the end of the data.
using ChunkReader = std::function<Result<std::size_t>(std::span<std::byte>)>;

Result<library::StoredFingerprint> copy_with_digest(const ChunkReader& read, const fs::path& target,
                                                    std::uint64_t expected,
                                                    const SessionClosedFlag& closed) {
    auto out = create_new_file(target);
    if (!out) return std::unexpected(std::move(out.error()));
    auto buffer = std::make_unique<std::array<std::byte, kCopyChunkBytes>>();
    base::Sha256 digest;
    std::uint64_t count = 0;
    while (true) {
        if (auto open = check_session_open(closed); !open) return std::unexpected(open.error());
        auto n = read(*buffer);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        count += *n;
        // Checked before the write, so the target never grows past the declared size. With 100
        // expected and chunks of 60 and 50, the second brings the count to 110 and fails while the
        // target holds 60.
        if (count > expected) return model::fail(code::archive_limit, kArchiveLimit);
        const auto bytes = std::span<const std::byte>(buffer->data(), *n);
        if (auto written = write_all(out->get(), bytes); !written) {
            return std::unexpected(std::move(written.error()));
        }
        digest.update(bytes);
    }
    // Only a short source reaches this as a mismatch, since a long one has already failed inside
    // the loop.
    if (count != expected) return std::unexpected(size_changed());
    if (auto flushed = flush_file(out->get()); !flushed) {
        return std::unexpected(std::move(flushed.error()));
    }
    // A close can still report a failed write, so its result is checked before the digest is
    // finished and returned.
    if (const int err = out->close(); err != 0) return std::unexpected(AppError::from_errno(err));
    auto hex = digest.finish_hex();
    if (!hex) return std::unexpected(AppError::from_io_error(hex.error()));
    return library::StoredFingerprint{target, std::move(*hex), expected};
}

}  // namespace

Result<library::StoredFingerprint> copy_file_with_digest(int fd, const fs::path& target,
                                                         std::uint64_t expected,
                                                         const SessionClosedFlag& closed) {
    return copy_with_digest([fd](std::span<std::byte> buffer) { return read_some(fd, buffer); },
                            target, expected, closed);
}

Result<library::StoredFingerprint> copy_member_with_digest(zip_file_t* member,
                                                           const fs::path& target,
                                                           std::uint64_t expected,
                                                           const SessionClosedFlag& closed) {
    // Bytes handed to the loop so far; the read error below needs them to tell a member that ended
    // short from one that failed otherwise.
    std::uint64_t delivered = 0;
    const auto read = [&](std::span<std::byte> buffer) -> Result<std::size_t> {
        const auto n = zip_fread(member, buffer.data(), buffer.size());
        if (n < 0) {
            zip_error_t* error = zip_file_get_error(member);
            const int cause = zip_error_code_zip(error);
            // The reader's own check at the end of data that came short of its declared size.
            if (cause == ZIP_ER_INCONS && delivered < expected)
                return std::unexpected(size_changed());
            return std::unexpected(map_zip_read_error(false, cause, zip_error_code_system(error)));
        }
        delivered += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    };
    return copy_with_digest(read, target, expected, closed);
}

}  // namespace wordmere::sources::detail
