#pragma once

// The codes of exports: preparation, the DSL exporter, export jobs, naming, the journal and exporter modules.
// Part of the codes table (see error_codes.hpp): each code once, with its meaning above it.

#include <string_view>

namespace wordmere::model {

namespace code {

}  // namespace code

}  // namespace wordmere::model
