#pragma once

// Text put into the HTML of an imported entry: the importers escape what they did not write as
// markup the same way.

#include <string>
#include <string_view>

namespace wordmere::worker_kit {

// Appends `text` with "&", "<", ">" and '"' written as their character references.
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace wordmere::worker_kit
