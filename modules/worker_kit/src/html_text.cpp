/*
 * Escapes text for HTML in one pass over its bytes, so an ampersand it adds is not escaped again.
 * Apostrophes pass unchanged, so attribute values need double quotes around them.
 */
#include "wordmere/worker_kit/html_text.hpp"

namespace wordmere::worker_kit {

void append_html_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            default:
                out.push_back(c);
        }
    }
}

}  // namespace wordmere::worker_kit
