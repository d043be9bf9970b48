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

// Whether a failed package check says something about the package itself (a changed or missing
// file, a bad digest, a damaged database). Any other failure (a busy or failing disk, a
// descriptor limit, a file that could not be opened just now) says nothing about it: a passing
// one must not remove a dictionary from search for good, so its version is only held out of
// search for the session (`LibraryState::unreadable_versions`) and checked again next start.
bool is_package_finding(std::string_view failure);

// True as soon as one ready dictionary lacks a complete segment in the active generation.
Result<bool> search_index_incomplete(LibraryState& state);

}  // namespace wordmere::library::detail
