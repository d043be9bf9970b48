#pragma once

// What opening the library clears out of "staging": selection copies, which no restart keeps,
// and the staged sources of jobs that no longer exist. Links are never followed or removed.

#include <string_view>

#include "state.hpp"

namespace wordmere::library::detail {

// A UUID in one of its standard text forms: 32 hex digits, the hyphenated form, that form in
// braces, or after "urn:uuid:" (matched without regard to case).
bool is_uuid_text(std::string_view name);

Result<void> sweep_staging(const std::filesystem::path& staging, storage::LibraryCatalog& catalog);

}  // namespace wordmere::library::detail
