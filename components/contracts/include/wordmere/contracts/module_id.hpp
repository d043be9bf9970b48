#pragma once

// Module identifiers: the one rule for a valid id and its reading in every record, so no road
// accepts an id another refuses.

#include <string>
#include <string_view>

#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts {

// A reverse-domain module identifier: at most 128 bytes, two or more labels separated by ".",
// each label [a-z][a-z0-9-]*. Gives an owned copy, or "invalid_module_id".
model::Result<std::string> validate_module_id(std::string_view text);

bool is_valid_module_id(std::string_view text);

model::AppError invalid_module_id_error();

// For JSON readers: the failure message of a refused id ("invalid_module_id: Некорректный ID
// модуля"), or nothing.
std::optional<std::string> module_id_read_failure(std::string_view text);

// A module id member or map key of a JSON record: a string (another kind is "a string"), then
// `validate_module_id`. The one reading of module ids, on every road.
using ModuleIdCodec = json::CheckedString<&module_id_read_failure>;
using OptionalModuleIdCodec = json::OptionalCodec<std::string, ModuleIdCodec>;

}  // namespace wordmere::contracts
