/*
 * Tidies the media names found in dictionaries and decides which names may become package keys.
 * Tidying only rewrites separators and the start of a name, so its result can still be empty or
 * hold "..", and needs the key check as well.
 */
#include "wordmere/worker_kit/resource_key.hpp"

#include <algorithm>

#include "wordmere/base/utf8.hpp"

namespace wordmere::worker_kit {

bool is_safe_resource_key(std::string_view key) {
    if (key.empty() || key.front() == '/' || !base::is_valid_utf8(key)) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (c == ':' || c == '\\' || c < 0x20 || c == 0x7F) return false;
        // 0xC2 followed by 0x80 to 0x9F is UTF-8 for U+0080 to U+009F, the C1 control characters.
        if (c == 0xC2 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) <= 0x9F)
            return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = key.find('/', start);
        const std::string_view part =
            key.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // A trailing slash leaves an empty last part, so "a/" fails just as "a//b" does.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string normal_resource_name(std::string_view name) {
    std::string key(name);
    std::replace(key.begin(), key.end(), '\\', '/');
    std::string_view rest = key;
    for (;;) {
        if (rest.starts_with("./")) {
            rest.remove_prefix(2);
        } else if (rest.starts_with('/')) {
            rest.remove_prefix(1);
        } else {
            break;
        }
    }
    return std::string(rest);
}

}  // namespace wordmere::worker_kit
