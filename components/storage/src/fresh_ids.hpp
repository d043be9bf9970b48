#pragma once

// The ids of a package's new entries: random version 4 UUIDs handed out in ascending order along
// the source order, so that the package tables are written front to back.

#include <array>
#include <vector>

#include "wordmere/storage/database.hpp"

namespace wordmere::storage::detail {

// Writes a fresh id into every slot of `ids` whose `kept` is false, in ascending order from the
// first slot to the last; the others keep theirs. No random source is an I/O failure.
Result<void> assign_fresh_ids(std::vector<std::array<char, 36>>& ids,
                              const std::vector<bool>& kept);

}  // namespace wordmere::storage::detail
