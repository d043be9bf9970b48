/*
 * Reads a Core file under a size cap and compares its bytes with the descriptor's artifact, giving
 * each kind of failure its own update error.
 */
#include "wordmere/update/file_checks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/codes/update.hpp"

namespace wordmere::update {

namespace code = model::code;

Result<std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t cap) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(model::AppError::from_errno(errno));
    std::string out;
    // One byte more than the cap is requested to tell a full file from an oversized one. With a
    // cap of 10, reading stops at 11 bytes at the latest: 10 is accepted and 11 is refused. The
    // size is taken from what was actually read, so a file that grows meanwhile is still caught.
    const std::uint64_t limit = cap + 1;
    char buffer[65536];
    while (out.size() < limit) {
        const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, limit - out.size());
        const ssize_t n = ::read(fd.get(), buffer, static_cast<std::size_t>(want));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(model::AppError::from_errno(errno));
        }
        // Zero bytes means end of file; short reads before that just go round the loop again.
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    if (out.size() > cap) {
        return model::fail(code::core_file_oversize, "Файл Core превышает разрешённый размер");
    }
    return out;
}

Result<void> check_artifact_bytes(const CoreArtifact& artifact, std::span<const std::byte> bytes) {
    if (artifact.matches(bytes)) return {};
    return model::fail(code::core_artifact_mismatch,
                       "Размер или SHA-256 Core не совпадает с descriptor");
}

model::AppError map_signature_error() {
    return model::AppError::make(code::core_signature_invalid,
                                 "Подпись установочного файла Core не подтверждена");
}

}  // namespace wordmere::update
