#pragma once

// The Russian dictionary built into the program, and the version text that names it.

#include <string_view>

#include "wordmere/ru_morphology/dictionary.hpp"

namespace wordmere::ru_morphology {

// The six sections built into the program (read-only, alive for the whole process).
DictionarySections builtin_sections();

// Names the built-in data and this component's version, for the search cursors' query hash:
// "opencorpora-<source revision>/ru-morphology-<version>".
std::string_view builtin_data_version();

}  // namespace wordmere::ru_morphology
