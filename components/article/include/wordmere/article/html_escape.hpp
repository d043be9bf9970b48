#pragma once

// Text written into HTML by our own code: the one escaping every writer of markup uses, so that
// no value can be read as markup by any parser. U+00A0 becomes "&nbsp;" and NUL is dropped.

#include <string>
#include <string_view>

namespace wordmere::article {

// Text content: "&", "<" and ">" escaped.
void append_escaped_text(std::string& out, std::string_view text);
// A double-quoted attribute value: '"' escaped as well.
void append_escaped_attribute(std::string& out, std::string_view value);

}  // namespace wordmere::article
