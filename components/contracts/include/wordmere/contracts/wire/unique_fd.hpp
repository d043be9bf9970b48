#pragma once

#include "wordmere/model/unique_fd.hpp"

namespace wordmere::contracts::wire {

using model::UniqueFd;

}  // namespace wordmere::contracts::wire
