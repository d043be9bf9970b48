/*
 * Copies the text in runs of bytes that need no escape, flushing a run only when a byte must be
 * replaced.
 */
#include "wordmere/json/writer.hpp"

namespace wordmere::json {

void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so UTF-8 bytes from 0x80 up pass the 0x20 test even where char is signed.
        const auto c = static_cast<unsigned char>(text[i]);
        const char* esc = nullptr;
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\b': esc = "\\b"; break;
            case '\t': esc = "\\t"; break;
            case '\n': esc = "\\n"; break;
            case '\f': esc = "\\f"; break;
            case '\r': esc = "\\r"; break;
            default:
                // Continues the loop, not the switch, so the byte stays in the pending run.
                if (c >= 0x20) continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        if (esc != nullptr) {
            out.append(esc);
        } else {
            // Only c below 0x20 gets here: 0x1f gives the digits 1 and f.
            const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(u, sizeof u);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

}  // namespace wordmere::json
