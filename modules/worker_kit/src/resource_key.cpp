#include "wordmere/worker_kit/resource_key.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "wordmere/base/utf8.hpp"

namespace wordmere::worker_kit {

bool is_safe_resource_key(std::string_view key) {
    if (key.empty() || key.front() == '/' || !base::is_valid_utf8(key)) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (c == ':' || c == '\\' || c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) <= 0x9F)
            return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = key.find('/', start);
        const std::string_view part =
            key.substr(start, slash == std::string_view::npos ? slash : slash - start);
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

std::string fold_resource_key(std::string_view key) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(key);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(key.data(), static_cast<int32_t>(key.size())));
    icu::UnicodeString composed = nfc->normalize(text, status);
    icu::UnicodeString lower;
    for (int32_t i = 0; i < composed.length();) {
        const UChar32 c = composed.char32At(i);
        lower.append(static_cast<UChar32>(u_tolower(c)));
        i += U16_LENGTH(c);
    }
    icu::UnicodeString folded = nfc->normalize(lower, status);
    if (U_FAILURE(status)) return std::string(key);
    std::string out;
    folded.toUTF8String(out);
    return out;
}

}  // namespace wordmere::worker_kit
