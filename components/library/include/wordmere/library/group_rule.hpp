#pragma once

// What makes a group fit to be saved, checked alike wherever a group comes in (the desktop's
// commands, a module's call) before the library writes it; each caller words its own refusal.

#include <cstddef>
#include <optional>
#include <string_view>

namespace wordmere::library {

inline constexpr std::size_t kMaxGroupTitleChars = 100;
inline constexpr std::size_t kMaxGroupMembers = 10'000;

// The title trimmed of Unicode white space at both ends, or nothing when it is blank, longer than
// the limit in characters as given, or the group has too many members.
std::optional<std::string_view> fit_group_title(std::string_view title, std::size_t members);

}  // namespace wordmere::library
