#pragma once

// The UTF-8 reading of base under the names search still includes it by; nothing is defined
// here. New code includes "wordmere/base/utf8.hpp".

#include "wordmere/base/utf8.hpp"

namespace wordmere::json {

using base::append_utf8;
using base::is_valid_utf8;
using base::kReplacementCharacter;
using base::next_code_point;
using base::to_lossy_utf8;
using base::utf8_sequence_at;

}  // namespace wordmere::json
