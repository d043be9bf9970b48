#pragma once

#include <string_view>

#include "wordmere/search/morphology.hpp"

namespace wordmere::search {

// A form written only in the alphabet of `language` (English: a-z; Russian: а-я and ё).
bool is_form_of_alphabet(std::string_view form, MorphologyLanguage language);

}  // namespace wordmere::search
