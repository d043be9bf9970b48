#pragma once

// The names every record header of the command interface uses, brought into one namespace.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "wordmere/json/codec.hpp"
#include "wordmere/model/entry.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::records {

using Json = nlohmann::json;
using model::AppError;
using model::Result;

using model::EntryLink;
using model::ImportDiagnostic;
using model::LinkKind;

}  // namespace wordmere::records
