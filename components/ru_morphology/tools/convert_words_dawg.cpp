// Build-time tool: re-encodes the words DAWG of the az package into the key layout the loader
// reads.
//
//   convert_words_dawg <az words.dawg> <output words.dawg> <expected key count>
//
// az stores each key as the word in CP1251, the byte 0x01, and four odd bytes that pack the
// paradigm id and form index seven bits at a time. The loader expects the word in UTF-8, 0x01, the
// Base64 text of the two numbers as big-endian u16, and a line feed, in a dawgdic DAWG with its
// completion guide. The tool refuses any key it cannot map both ways, then reads its own output
// back and checks that every key round-trips and that the count is the expected one.

#include <iconv.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <dawgdic/completer.h>
#include <dawgdic/dawg-builder.h>
#include <dawgdic/dictionary-builder.h>
#include <dawgdic/dictionary.h>
#include <dawgdic/guide-builder.h>
#include <dawgdic/guide.h>

namespace {

[[noreturn]] void die(const std::string& message) {
    std::cerr << "convert_words_dawg: " << message << '\n';
    std::exit(1);
}

std::string hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// CP1251 byte -> UTF-8 text, from the system's converter so no table is typed by hand.
class Cp1251 {
  public:
    Cp1251() {
        iconv_t cd = iconv_open("UTF-8", "CP1251");
        if (cd == reinterpret_cast<iconv_t>(-1)) die("iconv cannot convert from CP1251");
        for (int b = 1; b < 256; ++b) {
            char in = static_cast<char>(b);
            char out[8];
            char* in_p = &in;
            char* out_p = out;
            std::size_t in_left = 1;
            std::size_t out_left = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<std::size_t>(-1)) {
                continue;  // a byte CP1251 leaves undefined
            }
            to_utf8_[b] = std::string(out, static_cast<std::size_t>(out_p - out));
            from_utf8_.emplace(*to_utf8_[b], static_cast<char>(b));
        }
        iconv_close(cd);
    }

    std::optional<std::string> to_utf8(std::string_view word) const {
        std::string out;
        for (unsigned char b : word) {
            if (b == 0 || !to_utf8_[b]) return std::nullopt;
            out += *to_utf8_[b];
        }
        return out;
    }

    std::optional<std::string> from_utf8(std::string_view word) const {
        std::string out;
        std::size_t i = 0;
        while (i < word.size()) {
            const auto lead = static_cast<unsigned char>(word[i]);
            const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            if (i + n > word.size()) return std::nullopt;
            const auto it = from_utf8_.find(std::string(word.substr(i, n)));
            if (it == from_utf8_.end()) return std::nullopt;
            out += it->second;
            i += n;
        }
        return out;
    }

  private:
    std::array<std::optional<std::string>, 256> to_utf8_;
    std::unordered_map<std::string, char> from_utf8_;
};

struct Pair {
    std::uint16_t paradigm;
    std::uint16_t form;
};

// az: byte a = ((n >> 7) << 1) | 1, byte b = ((n & 0x7F) << 1) | 1; its reader computes
// ((a ^ 1) << 6) + (b >> 1). Both directions are checked, so a payload that does not come back
// byte for byte is refused.
std::optional<std::uint16_t> az_number(unsigned char a, unsigned char b) {
    if ((a & 1) == 0 || (b & 1) == 0) return std::nullopt;
    const unsigned n = (static_cast<unsigned>(a ^ 1) << 6) + (b >> 1);
    if (n > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

std::string az_bytes(std::uint16_t n) {
    if (n >= (1u << 14)) die("number " + std::to_string(n) + " does not fit az's payload");
    return {static_cast<char>(((n >> 7) << 1) | 1), static_cast<char>(((n & 0x7F) << 1) | 1)};
}

std::optional<Pair> az_payload(std::string_view payload) {
    if (payload.size() != 4) return std::nullopt;
    const auto p = az_number(payload[0], payload[1]);
    const auto f = az_number(payload[2], payload[3]);
    if (!p || !f) return std::nullopt;
    if (az_bytes(*p) + az_bytes(*f) != payload) return std::nullopt;
    return Pair{*p, *f};
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_payload(Pair pair) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(pair.paradigm >> 8), static_cast<unsigned char>(pair.paradigm),
        static_cast<unsigned char>(pair.form >> 8), static_cast<unsigned char>(pair.form)};
    std::string out;
    const unsigned v0 = (bytes[0] << 16) | (bytes[1] << 8) | bytes[2];
    out += kAlphabet[(v0 >> 18) & 63];
    out += kAlphabet[(v0 >> 12) & 63];
    out += kAlphabet[(v0 >> 6) & 63];
    out += kAlphabet[v0 & 63];
    const unsigned v1 = bytes[3] << 16;
    out += kAlphabet[(v1 >> 18) & 63];
    out += kAlphabet[(v1 >> 12) & 63];
    out += "==\n";
    return out;
}

std::optional<Pair> decode_base64_payload(std::string_view text) {
    if (text.size() != 9 || text.substr(6) != "==\n") return std::nullopt;
    unsigned v[6];
    for (int i = 0; i < 6; ++i) {
        const char* at = std::strchr(kAlphabet, text[i]);
        if (at == nullptr || text[i] == '\0') return std::nullopt;
        v[i] = static_cast<unsigned>(at - kAlphabet);
    }
    if ((v[5] & 15) != 0) return std::nullopt;
    const unsigned b012 = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    const unsigned b3 = (v[4] << 2) | (v[5] >> 4);
    return Pair{static_cast<std::uint16_t>(b012 >> 8),
                static_cast<std::uint16_t>(((b012 & 0xFF) << 8) | b3)};
}

// Splits a key at its first 0x01: the word never holds one.
std::pair<std::string_view, std::string_view> split_key(std::string_view key) {
    const auto sep = key.find('\x01');
    if (sep == std::string_view::npos) return {key, {}};
    return {key.substr(0, sep), key.substr(sep + 1)};
}

std::optional<std::string> to_new_key(const Cp1251& cp, std::string_view az_key) {
    const auto [word, payload] = split_key(az_key);
    if (word.size() == az_key.size()) return std::nullopt;
    const auto pair = az_payload(payload);
    const auto utf8 = cp.to_utf8(word);
    if (!pair || !utf8) return std::nullopt;
    return *utf8 + '\x01' + base64_payload(*pair);
}

std::optional<std::string> to_az_key(const Cp1251& cp, std::string_view new_key) {
    const auto [word, payload] = split_key(new_key);
    if (word.size() == new_key.size()) return std::nullopt;
    const auto pair = decode_base64_payload(payload);
    const auto cp1251 = cp.from_utf8(word);
    if (!pair || !cp1251) return std::nullopt;
    return *cp1251 + '\x01' + az_bytes(pair->paradigm) + az_bytes(pair->form);
}

struct Loaded {
    dawgdic::Dictionary dictionary;
    dawgdic::Guide guide;
};

void read_dawg(const char* path, Loaded& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die(std::string("cannot open ") + path + ": " + std::strerror(errno));
    if (!out.dictionary.Read(&in) || !out.guide.Read(&in)) die(std::string(path) + ": truncated");
    if (out.guide.size() != out.dictionary.size()) die(std::string(path) + ": guide size differs");
    if (in.peek() != std::char_traits<char>::eof()) die(std::string(path) + ": trailing bytes");
}

// Calls `f` with every key of the DAWG, in the guide's order.
template <typename F>
std::size_t for_each_key(const Loaded& dawg, F&& f) {
    dawgdic::Completer completer(dawg.dictionary, dawg.guide);
    completer.Start(dawg.dictionary.root());
    std::size_t count = 0;
    while (completer.Next()) {
        f(std::string_view(completer.key(), completer.length()));
        ++count;
    }
    return count;
}

// All new keys in one buffer, so five million keys cost their bytes and an offset each.
struct KeyList {
    std::string bytes;
    std::vector<std::uint64_t> offsets{0};

    void add(std::string_view key) {
        bytes += key;
        offsets.push_back(bytes.size());
    }
    std::size_t size() const { return offsets.size() - 1; }
    std::string_view at(std::size_t i) const {
        return std::string_view(bytes).substr(offsets[i], offsets[i + 1] - offsets[i]);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) die("usage: convert_words_dawg <az words.dawg> <output> <expected key count>");
    const char* source_path = argv[1];
    const std::string output_path = argv[2];
    const auto expected = std::strtoull(argv[3], nullptr, 10);
    const Cp1251 cp;

    Loaded source;
    read_dawg(source_path, source);

    KeyList keys;
    const auto source_count = for_each_key(source, [&](std::string_view az_key) {
        auto key = to_new_key(cp, az_key);
        if (!key) die("a source key that does not map: " + hex(az_key));
        keys.add(*key);
    });
    if (source_count != expected) {
        die("the source holds " + std::to_string(source_count) + " keys, expected " +
            std::to_string(expected));
    }

    std::vector<std::uint32_t> order(keys.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return keys.at(a) < keys.at(b); });

    dawgdic::DawgBuilder builder;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto key = keys.at(order[i]);
        if (i > 0 && key == keys.at(order[i - 1])) die("two source keys map to " + hex(key));
        if (!builder.Insert(key.data(), key.size(), 0)) die("cannot insert " + hex(key));
    }
    dawgdic::Dawg dawg;
    builder.Finish(&dawg);
    Loaded built;
    if (!dawgdic::DictionaryBuilder::Build(dawg, &built.dictionary)) die("dictionary build failed");
    if (!dawgdic::GuideBuilder::Build(dawg, built.dictionary, &built.guide)) {
        die("guide build failed");
    }

    const auto temp_path = output_path + ".tmp";
    {
        std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
        if (!out || !built.dictionary.Write(&out) || !built.guide.Write(&out) || !out.flush()) {
            die("cannot write " + temp_path);
        }
    }

    // Read back what was written: every key must be one of ours, in our order, and must map back
    // to a key of the source; and every source key must be found under its new form.
    Loaded check;
    read_dawg(temp_path.c_str(), check);
    std::size_t position = 0;
    const auto written = for_each_key(check, [&](std::string_view key) {
        if (position >= order.size() || key != keys.at(order[position])) {
            die("the written DAWG holds an unexpected key " + hex(key));
        }
        ++position;
        const auto az_key = to_az_key(cp, key);
        if (!az_key || !source.dictionary.Contains(az_key->data(), az_key->size())) {
            die("key " + hex(key) + " does not map back to a source key");
        }
        if (to_new_key(cp, *az_key) != key) die("key " + hex(key) + " does not round-trip");
    });
    for_each_key(source, [&](std::string_view az_key) {
        const auto key = to_new_key(cp, az_key);
        if (!key || !check.dictionary.Contains(key->data(), key->size())) {
            die("source key " + hex(az_key) + " is missing from the output");
        }
    });
    if (written != expected) {
        die("the output holds " + std::to_string(written) + " keys, expected " +
            std::to_string(expected));
    }
    if (std::rename(temp_path.c_str(), output_path.c_str()) != 0) {
        die("cannot rename " + temp_path + ": " + std::strerror(errno));
    }
    std::cout << "words DAWG: " << written << " keys, " << check.dictionary.size() << " units\n";
    return 0;
}
