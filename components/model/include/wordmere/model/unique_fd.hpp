#pragma once

// The descriptor owner lives in base; this name stays only until its last users move there.

#include "wordmere/base/unique_fd.hpp"

namespace wordmere::model {

using base::UniqueFd;

}  // namespace wordmere::model
