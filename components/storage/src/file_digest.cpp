/*
 * Hashes an open descriptor, letting a cancel token or a stop flag end the work early and turning
 * the outcome into a storage Result.
 */
#include "file_digest.hpp"

#include <system_error>

#include "wordmere/base/sha256.hpp"

namespace wordmere::storage::detail {

Result<std::string> file_digest(int fd, const CancelToken* token, const StopFlag* stop) {
    base::FdDigestOptions options;
    if (token != nullptr || stop != nullptr) {
        options.stop = [token, stop] {
            return (token != nullptr && token->is_cancelled()) ||
                   (stop != nullptr && stop->load(std::memory_order_relaxed));
        };
    }
    auto digest = base::sha256_of_fd(fd, options);
    if (digest) return std::move(digest->hex);
    // A stop by the flag gives this same error code, so the token is asked itself; if it is not
    // cancelled, the I/O failure below is returned.
    if (token != nullptr && digest.error() == std::make_error_code(std::errc::operation_canceled)) {
        if (auto c = token->check(); !c) return std::unexpected(std::move(c.error()));
    }
    return std::unexpected(AppError::from_io_error(digest.error()));
}

}  // namespace wordmere::storage::detail
