#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace wordmere::ru_morphology::detail {

// RFC 4648 Base64, standard alphabet, canonical "=" padding required and non-zero trailing bits
// refused, so every byte string has exactly one accepted text.
// Writes the first out.size() bytes to `out` and returns the decoded length, or nothing for a text
// that is not canonical Base64.
inline std::optional<std::size_t> decode_base64(std::string_view text,
                                                std::span<std::uint8_t> out) {
    static constexpr auto kTable = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        constexpr std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i) {
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        }
        return t;
    }();
    std::size_t length = 0;
    const auto put = [&](std::uint32_t byte) {
        if (length < out.size()) out[length] = static_cast<std::uint8_t>(byte);
        ++length;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t pad = 0;
        if (last) {
            if (text[i + 3] == '=') ++pad;
            if (pad == 1 && text[i + 2] == '=') ++pad;
        }
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::int8_t d = 0;
            if (k < 4 - pad) {
                d = kTable[static_cast<unsigned char>(text[i + k])];
                if (d < 0) return std::nullopt;  // also a "=" anywhere but the padding
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        put(v >> 16);
        if (pad == 2) {
            if ((v & 0xFFFF) != 0) return std::nullopt;
            continue;
        }
        put((v >> 8) & 0xFF);
        if (pad == 1) {
            if ((v & 0xFF) != 0) return std::nullopt;
            continue;
        }
        put(v & 0xFF);
    }
    return length;
}

}  // namespace wordmere::ru_morphology::detail
