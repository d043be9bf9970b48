/*
 * Hands out the embedded word lists as views, without copying them. Seven lists are cut from one
 * contiguous block by fixed offsets, and the adverb exceptions come from a separate symbol. Both
 * sizes are read from the embedded data, so the cutting is bounded by what is really there.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "wordmere/en_lemmatizer/lemmatizer.hpp"

// Defined by the generated assembler file that embeds the lists (see CMakeLists.txt).
extern "C" {
__attribute__((visibility("hidden"))) extern const char wordmere_en_block_data[];
__attribute__((visibility("hidden"))) extern const std::uint64_t wordmere_en_block_size;
__attribute__((visibility("hidden"))) extern const char wordmere_en_adverbs_data[];
__attribute__((visibility("hidden"))) extern const std::uint64_t wordmere_en_adverbs_size;
}

namespace wordmere::en_lemmatizer {

namespace {

// Where each list lies in the block. The build refuses a block whose SHA-256 differs, so these
// are the offsets of exactly the data that is embedded.
struct Slice {
    std::size_t offset;
    std::size_t length;
};
// Each offset is the sum of the lengths before it: 1'528'630 + 100'793 = 1'629'423 for the
// adjectives. A changed length moves every later offset and the total.
constexpr Slice kNounLemmas{0, 1'528'630};
constexpr Slice kVerbLemmas{1'528'630, 100'793};
constexpr Slice kAdjectiveLemmas{1'629'423, 222'043};
constexpr Slice kAdverbLemmas{1'851'466, 49'712};
constexpr Slice kNounExceptions{1'901'178, 38'301};
constexpr Slice kVerbExceptions{1'939'479, 38'033};
constexpr Slice kAdjectiveExceptions{1'977'512, 23'019};
constexpr std::size_t kBlockSize = 2'000'531;
// Compares the end of the last slice with the total; the borders between the earlier slices are
// not covered by it.
static_assert(kAdjectiveExceptions.offset + kAdjectiveExceptions.length == kBlockSize);

// Clamps to the block, so a slice past its end is empty and one that crosses it is shortened.
// Without the first check, substr would throw std::out_of_range for an offset beyond the size.
std::string_view slice(std::string_view block, Slice s) {
    if (s.offset >= block.size()) return {};
    return block.substr(s.offset, std::min(s.length, block.size() - s.offset));
}

}  // namespace

LemmatizerTexts builtin_texts() {
    const std::string_view block(wordmere_en_block_data,
                                 static_cast<std::size_t>(wordmere_en_block_size));
    return LemmatizerTexts{
        .noun_lemmas = slice(block, kNounLemmas),
        .verb_lemmas = slice(block, kVerbLemmas),
        .adjective_lemmas = slice(block, kAdjectiveLemmas),
        .adverb_lemmas = slice(block, kAdverbLemmas),
        .noun_exceptions = slice(block, kNounExceptions),
        .verb_exceptions = slice(block, kVerbExceptions),
        .adjective_exceptions = slice(block, kAdjectiveExceptions),
        .adverb_exceptions = std::string_view(wordmere_en_adverbs_data,
                                              static_cast<std::size_t>(wordmere_en_adverbs_size)),
    };
}

std::string_view builtin_data_version() {
    return "wordnet-3.0/en-lemmatizer-0.1.0";
}

}  // namespace wordmere::en_lemmatizer
