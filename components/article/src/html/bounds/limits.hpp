#pragma once

// The two bounds of an article's markup (markup_bounds.hpp tells what they bound and why), kept by
// the pieces of the pass in this folder and held to by its tests.

#include <cstddef>

namespace wordmere::article::detail {

// No dictionary article nests elements this deep. The web view draws nothing of an element
// nested deeper than 512 in its document (counted from the document element, through shadow
// roots), and the article sits some levels down in the panel that shows it, inside two frames of
// its own in MDX mode: half of that keeps the deepest text of an article in view, with room to
// spare for the panel.
inline constexpr std::size_t kMaxOpenElements = 256;
// No dictionary article gives one element this many attributes (the policy keeps at most nine).
inline constexpr std::size_t kMaxElementAttributes = 128;

}  // namespace wordmere::article::detail
