/*
 * Converts between bytes and padded base64 text in the standard alphabet. The encoder takes three
 * bytes at a time and treats the last one or two apart, while the three decoders share one
 * template and so accept exactly the same texts. Decoding is strict about length, padding and
 * unused bits, so a byte string has a single accepted text. Bytes are handed out before the end of
 * the text has been checked, so the result must be tested before any output is used.
 */
#include "wordmere/base/base64.hpp"

#include <array>
#include <cstdint>

namespace wordmere::base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet keeps -1, "=" included, so one lookup both decodes and
// validates.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

// Hands every decoded byte to `put`; false for text that is not canonical.
template <typename Put>
bool decode(std::string_view text, Put&& put) {
    if (text.size() % 4 != 0) return false;
    if (text.empty()) return true;
    std::size_t pad = 0;
    // The length is a nonzero multiple of four here, so size - 2 is a valid index.
    if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t data_chars = text.size() - pad;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_chars; ++i) {
        const auto v = kTable[static_cast<unsigned char>(text[i])];
        if (v < 0) return false;  // also "=" before the padding
        // Older bits fall off the top of the accumulator, which does no harm: only the lowest bits
        // + 8 are ever read.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // "TWE=" holds 19, 22, 4: the bytes are "M" and "a", and two zero bits are left over.
            // "TWF=" would leave 01 and is refused below.
            put(static_cast<unsigned char>((acc >> bits) & 0xFF));
        }
    }
    // What is left over must be the unused low bits of the last character, all zero.
    if ((acc & ((1u << bits) - 1)) != 0) return false;
    // The padding must be exactly what the last group needs: 2 data chars take "==", 3 take "=".
    const std::size_t last_group = data_chars % 4;
    if (pad == 0) return last_group == 0;
    return last_group == 4 - pad;
}

template <typename Out>
bool decode_into(std::string_view text, Out& out) {
    // An upper bound: padded text yields one or two bytes fewer.
    out.reserve(text.size() / 4 * 3);
    return decode(
        text, [&](unsigned char b) { out.push_back(static_cast<typename Out::value_type>(b)); });
}

}  // namespace

std::string base64_encode(std::span<const std::byte> bytes) {
    std::string out;
    // Rounds up to whole groups, so 4 bytes reserve 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto n = (std::to_integer<std::uint32_t>(bytes[i]) << 16) |
                       (std::to_integer<std::uint32_t>(bytes[i + 1]) << 8) |
                       std::to_integer<std::uint32_t>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t left = bytes.size() - i;
    // One byte fills the first character and two bits of the second; the other four bits are zero,
    // as the decoder demands.
    if (left == 1) {
        const auto n = std::to_integer<std::uint32_t>(bytes[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (left == 2) {
        const auto n = (std::to_integer<std::uint32_t>(bytes[i]) << 16) |
                       (std::to_integer<std::uint32_t>(bytes[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

std::optional<std::vector<std::byte>> base64_decode(std::string_view text) {
    std::vector<std::byte> out;
    if (!decode_into(text, out)) return std::nullopt;
    return out;
}

std::optional<std::string> base64_decode_to_string(std::string_view text) {
    std::string out;
    if (!decode_into(text, out)) return std::nullopt;
    return out;
}

std::optional<std::size_t> base64_decode_into(std::string_view text, std::span<std::byte> out) {
    std::size_t length = 0;
    const bool ok = decode(text, [&](unsigned char b) {
        // Counting goes on past the end of `out`, so a returned length above out.size() means that
        // only the first bytes were stored and tells the size needed.
        if (length < out.size()) out[length] = static_cast<std::byte>(b);
        ++length;
    });
    if (!ok) return std::nullopt;
    return length;
}

}  // namespace wordmere::base
