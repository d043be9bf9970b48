#include "common/files.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <openssl/rand.h>

#include "wordmere/search/index.hpp"

namespace wordmere::search {

std::string random_uuid_v4() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // OpenSSL seeds itself from the kernel; a refusal leaves no sound source at all.
        std::abort();
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0F]);
    }
    return out;
}

namespace detail {

model::Result<void> move_database_aside(const std::filesystem::path& database,
                                        const std::filesystem::path& recovery,
                                        std::string_view prefix) {
    std::error_code ec;
    std::filesystem::create_directories(recovery, ec);
    if (ec) return std::unexpected(model::AppError::from_io_error(ec));
    const std::string uuid = random_uuid_v4();
    for (const std::string_view suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path from = database;
        from += std::string(suffix);
        std::error_code missing;
        const auto status = std::filesystem::symlink_status(from, missing);
        if (missing || status.type() == std::filesystem::file_type::not_found) continue;
        const std::filesystem::path to =
            recovery / (std::string(prefix) + uuid + ".sqlite" + std::string(suffix));
        // The name is fresh, but a rename must never replace whatever might stand there.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            return std::unexpected(model::AppError::from_errno(errno));
        }
    }
    return {};
}

}  // namespace detail
}  // namespace wordmere::search
