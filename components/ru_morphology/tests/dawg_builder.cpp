#include "dawg_builder.hpp"

#include <algorithm>
#include <map>
#include <memory>

namespace wordmere::ru_morphology::testing {

namespace {

struct TrieNode {
    bool terminal = false;
    std::map<unsigned char, std::unique_ptr<TrieNode>> children;
};

constexpr std::uint32_t kHasLeaf = 1u << 8;
constexpr std::uint32_t kIsLeaf = 1u << 31;

struct Layout {
    WordsDawg& dawg;
    std::uint32_t next_block = 256;

    void place(const TrieNode& node, std::uint32_t index, unsigned char label) {
        std::uint32_t unit = label;
        if (!node.terminal && node.children.empty()) {
            dawg.units[index] = unit;
            return;
        }
        const std::uint32_t block = next_block;
        next_block += 256;
        if (dawg.units.size() < next_block) {
            dawg.units.resize(next_block, 0);
            dawg.guide.resize(next_block, {0, 0});
        }
        const std::uint32_t offset = index ^ block;  // small enough for the plain offset field
        unit |= offset << 10;
        if (node.terminal) {
            unit |= kHasLeaf;
            dawg.units[block] = kIsLeaf;  // value 0
        }
        dawg.units[index] = unit;
        unsigned char previous = 0;
        for (const auto& [c, child] : node.children) {
            const std::uint32_t child_index = block ^ c;
            if (previous == 0) {
                dawg.guide[index][0] = c;
            } else {
                dawg.guide[block ^ previous][1] = c;
            }
            previous = c;
            place(*child, child_index, c);
        }
    }
};

}  // namespace

WordsDawg build_dawg(std::vector<std::string> keys) {
    TrieNode root;
    for (const auto& key : keys) {
        TrieNode* node = &root;
        for (unsigned char c : key) {
            auto& child = node->children[c];
            if (!child) child = std::make_unique<TrieNode>();
            node = child.get();
        }
        node->terminal = true;
    }
    WordsDawg dawg;
    dawg.path = "<memory>/words.dawg";
    dawg.units.assign(256, 0);
    dawg.guide.assign(256, {0, 0});
    Layout layout{dawg};
    layout.place(root, 0, 0);
    return dawg;
}

std::uint32_t node_at(const WordsDawg& dawg, std::string_view path) {
    std::uint32_t node = 0;
    for (unsigned char c : path) {
        const std::uint32_t unit = dawg.units[node];
        node = node ^ (unit >> 10) ^ c;
    }
    return node;
}

std::vector<std::byte> serialize(const WordsDawg& dawg) {
    std::vector<std::byte> out;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::byte>(v >> (8 * i)));
    };
    u32(static_cast<std::uint32_t>(dawg.units.size()));
    for (auto unit : dawg.units)
        u32(unit);
    u32(static_cast<std::uint32_t>(dawg.guide.size()));
    for (auto g : dawg.guide) {
        out.push_back(static_cast<std::byte>(g[0]));
        out.push_back(static_cast<std::byte>(g[1]));
    }
    return out;
}

std::string word_key(std::string_view word, std::uint16_t paradigm, std::uint16_t form) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned v0 = (paradigm << 8) | (form >> 8);
    const unsigned v1 = (form & 0xFF) << 16;
    std::string key(word);
    key += '\x01';
    key += kAlphabet[(v0 >> 18) & 63];
    key += kAlphabet[(v0 >> 12) & 63];
    key += kAlphabet[(v0 >> 6) & 63];
    key += kAlphabet[v0 & 63];
    key += kAlphabet[(v1 >> 18) & 63];
    key += kAlphabet[(v1 >> 12) & 63];
    key += "==\n";
    return key;
}

}  // namespace wordmere::ru_morphology::testing
