/*
 * Turns raw entry name bytes into UTF-8 text. Valid UTF-8 is returned unchanged, even if the bytes
 * were meant as code page 437; other names go through UTF-16.
 */
#include "zip_names.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

#include "wordmere/base/utf8.hpp"

namespace wordmere::sources::detail {

std::optional<std::string> zip_name_text(std::string_view raw) {
    if (base::is_valid_utf8(raw)) return std::string(raw);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("ibm-437", &status),
                                                                 &ucnv_close);
    if (U_FAILURE(status)) return std::nullopt;
    // One UTF-16 unit per byte: every code page 437 byte is a character of the BMP.
    std::vector<UChar> units(raw.size() + 1);
    const auto count =
        ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), raw.data(),
                      static_cast<int32_t>(raw.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    // A BMP unit needs at most three UTF-8 bytes: byte 0x82 becomes é, two of three reserved, and
    // the resize below trims the rest. A completely filled buffer only raises an ICU warning, not
    // a failure.
    std::string text(static_cast<std::size_t>(count) * 3, '\0');
    int32_t length = 0;
    u_strToUTF8(text.data(), static_cast<int32_t>(text.size()), &length, units.data(), count,
                &status);
    if (U_FAILURE(status)) return std::nullopt;
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace wordmere::sources::detail
