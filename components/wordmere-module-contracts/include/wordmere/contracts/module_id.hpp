#pragma once

#include <string>
#include <string_view>

#include "wordmere/model/error.hpp"

namespace wordmere::contracts {

// A reverse-domain module identifier: at most 128 bytes, two or more labels separated by ".",
// each label [a-z][a-z0-9-]*. Gives an owned copy, or "invalid_module_id".
model::Result<std::string> validate_module_id(std::string_view text);

bool is_valid_module_id(std::string_view text);

model::AppError invalid_module_id_error();

}  // namespace wordmere::contracts
