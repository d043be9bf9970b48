#pragma once

// Start-up recovery: before any thread of the library runs, every ready dictionary's active
// package is checked against what the catalog recorded, and every unfinished stored job is
// settled (finished, put back on the queue, or marked interrupted).

#include <string>
#include <vector>

#include "state.hpp"

namespace wordmere::library::detail {

// The ids of the jobs to queue again, in the order of the stored rows.
Result<std::vector<std::string>> recover_library(LibraryState& state);

// True as soon as one ready dictionary lacks a complete segment in the active generation.
Result<bool> search_index_incomplete(LibraryState& state);

}  // namespace wordmere::library::detail
