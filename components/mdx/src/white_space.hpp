#pragma once

// Header values are trimmed of Unicode White_Space; their text is well-formed UTF-8 by then (it
// was decoded or checked first).

#include "wordmere/base/white_space.hpp"

namespace wordmere::mdx::detail {

using base::trim_white_space;

}  // namespace wordmere::mdx::detail
