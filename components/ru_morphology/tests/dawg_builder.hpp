#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wordmere/ru_morphology/dictionary.hpp"

namespace wordmere::ru_morphology::testing {

// A words DAWG for tests: an unminimised trie in dawgdic's double-array layout, each node's
// children in a 256-unit block of their own, so that single units can be damaged on purpose.
WordsDawg build_dawg(std::vector<std::string> keys);

// Index of the node reached from the root by `path`.
std::uint32_t node_at(const WordsDawg& dawg, std::string_view path);

// The "words.dawg" bytes of a DAWG: u32 unit count, units, u32 guide count, guide.
std::vector<std::byte> serialize(const WordsDawg& dawg);

// "word" 0x01 Base64(paradigm, form) LF, the key layout of the loader.
std::string word_key(std::string_view word, std::uint16_t paradigm, std::uint16_t form);

inline Bytes as_bytes(std::string_view text) {
    return Bytes(reinterpret_cast<const std::byte*>(text.data()), text.size());
}

}  // namespace wordmere::ru_morphology::testing
