#pragma once

#include <string>
#include <string_view>

namespace wordmere::json {

// Appends `text` as a JSON string literal: \" \\ \b \t \n \f \r, other controls as lowercase
// \u00xx; "/", DEL and non-ASCII are written raw.
void write_string(std::string& out, std::string_view text);

}  // namespace wordmere::json
