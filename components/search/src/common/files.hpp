#pragma once

// File steps shared by the two derived databases: moving a damaged file aside, random ids.

#include <filesystem>
#include <string>
#include <string_view>

#include "wordmere/model/error.hpp"

namespace wordmere::search::detail {

// Moves `database` and its "-wal" and "-shm" companions, those that exist, into `recovery`
// (created with its parents) as <prefix><uuid>.sqlite<suffix>, one fresh UUID for the three. A
// failed rename stops the move; files moved before stay moved.
model::Result<void> move_database_aside(const std::filesystem::path& database,
                                        const std::filesystem::path& recovery,
                                        std::string_view prefix);

}  // namespace wordmere::search::detail
