#pragma once

// Our HTML serialiser: start and end tags with double-quoted attributes, escaped text. It escapes
// more than the HTML standard asks ("<" and ">" in attributes too) so that no reading of the
// output by any parser can see markup in a value.

#include <string>
#include <string_view>

#include "wordmere/article/html_escape.hpp"

namespace wordmere::article::detail {

struct HtmlAttribute {
    std::string_view name;
    std::string value;
};

using article::append_escaped_attribute;
using article::append_escaped_text;

// Elements that have no end tag and no content.
bool is_void_element(std::string_view name);

class HtmlWriter {
  public:
    explicit HtmlWriter(std::string& out) : out_(out) {}

    template <typename Attributes>
    void start_tag(std::string_view name, const Attributes& attributes) {
        out_.push_back('<');
        out_.append(name);
        for (const HtmlAttribute& attribute : attributes) {
            out_.push_back(' ');
            out_.append(attribute.name);
            out_.append("=\"");
            append_escaped_attribute(out_, attribute.value);
            out_.push_back('"');
        }
        out_.push_back('>');
    }
    void end_tag(std::string_view name) {
        out_.append("</");
        out_.append(name);
        out_.push_back('>');
    }
    void text(std::string_view text) { append_escaped_text(out_, text); }
    void raw(std::string_view markup) { out_.append(markup); }

  private:
    std::string& out_;
};

}  // namespace wordmere::article::detail
