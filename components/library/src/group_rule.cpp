/*
 * Answers a group's trimmed title, or nothing when it is blank, too long or the group has too many
 * members.
 */
#include "wordmere/library/group_rule.hpp"

#include "wordmere/base/utf8.hpp"
#include "wordmere/base/white_space.hpp"

namespace wordmere::library {

// The answer is a view, so the caller's text must outlive it.
std::optional<std::string_view> fit_group_title(std::string_view title, std::size_t members) {
    const std::string_view trimmed = base::trim_white_space(title);
    if (trimmed.empty() || base::scalar_count(title) > kMaxGroupTitleChars ||
        members > kMaxGroupMembers) {
        return std::nullopt;
    }
    return trimmed;
}

}  // namespace wordmere::library
