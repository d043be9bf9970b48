#pragma once

// What opening the library clears out of "staging": selection copies, which no restart keeps,
// worker outboxes, which no run outlives, and the staged sources of jobs that no longer exist.
// Links are never followed or removed.

#include <string_view>

#include "state.hpp"

namespace wordmere::library::detail {

// A UUID in one of its standard text forms: 32 hex digits, the hyphenated form, that form in
// braces, or after "urn:uuid:" (matched without regard to case).
bool is_uuid_text(std::string_view name);

Result<void> sweep_staging(const std::filesystem::path& staging, storage::LibraryCatalog& catalog);

// Removes the outbox folders an import run of the worker runtime left in a job's folder. Only a
// killed Core leaves one (the run removes its own), so it is called where no run of the job can
// be under way: at opening, and when the job's next run starts.
Result<void> remove_worker_outboxes(const std::filesystem::path& job_folder);

}  // namespace wordmere::library::detail
