#include "common/files.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "wordmere/base/random.hpp"
#include "wordmere/search/index.hpp"

namespace wordmere::search {

std::string random_uuid_v4() {
    auto id = base::new_uuid_v4();
    // The random source seeds itself from the kernel; a refusal leaves no sound source at all.
    if (!id) std::abort();
    return std::move(*id);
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
