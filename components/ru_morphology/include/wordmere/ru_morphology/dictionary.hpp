#pragma once

// The Russian morphology dictionary: its sections, loading them with every check, and the
// analysis of a word into its normal forms.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordmere/ru_morphology/errors.hpp"

namespace wordmere::ru_morphology {

using Bytes = std::span<const std::byte>;

// The six sections of a dictionary, read only while loading.
struct DictionarySections {
    Bytes meta;       // "meta.json"
    Bytes grammemes;  // "grammemes.json"
    Bytes gramtab;    // the "opencorpora-int" tag table
    Bytes suffixes;   // "suffixes.json"
    Bytes paradigms;  // "paradigms.array"
    Bytes words;      // "words.dawg"
};

struct CompileOptions {
    std::uint64_t min_ending_freq = 0;
    std::uint64_t min_paradigm_popularity = 0;
    std::uint64_t max_suffix_length = 0;
    std::vector<std::string> paradigm_prefixes;  // the prefix table, by prefix id
};

struct Metadata {
    std::string language_code;
    std::string format_version;
    std::string pymorphy2_version;
    std::string compiled_at;
    std::string source;
    std::string source_version;
    std::string source_revision;
    std::uint64_t source_lexemes_count = 0;
    std::uint64_t source_links_count = 0;
    std::uint64_t gramtab_length = 0;
    std::vector<std::pair<std::string, std::string>> gramtab_formats;  // format name, file name
    std::uint64_t paradigms_length = 0;
    std::uint64_t suffixes_length = 0;
    std::uint64_t words_dawg_length = 0;
    CompileOptions compile_options;
    std::vector<std::uint64_t> prediction_suffixes_dawg_lengths;
};

struct GrammemeEntry {
    std::string name;
    std::string parent;  // empty for a root
    std::string alias;
    std::string description;
};

// A grammatical tag: its first piece, and the set (byte order, no repeats) of the others.
struct Tag {
    std::string part_of_speech;
    std::vector<std::string> grammemes;

    // Splits at every " " and ","; an empty piece is kept (and later refused as no grammeme).
    static Tag parse(std::string_view text);
    bool has(std::string_view grammeme) const;

    friend bool operator==(const Tag&, const Tag&) = default;
};

struct ParadigmForm {
    std::uint16_t suffix_id;
    std::uint16_t tag_id;
    std::uint16_t prefix_id;

    friend bool operator==(const ParadigmForm&, const ParadigmForm&) = default;
};

using Paradigm = std::vector<ParadigmForm>;

// What a words-DAWG key carries after the word.
struct WordForm {
    std::uint16_t paradigm_id;
    std::uint16_t form_index;

    friend bool operator==(const WordForm&, const WordForm&) = default;
};

// A double-array DAWG with its completion guide, in dawgdic's layout.
struct WordsDawg {
    std::string path;
    std::vector<std::uint32_t> units;
    std::vector<std::array<std::uint8_t, 2>> guide;  // first-child label, next-sibling label

    // Copies the section's units and guide; their content is checked only when a lookup meets it.
    static std::expected<WordsDawg, DataError> read(Bytes section);

    // Every (paradigm id, form index) stored under `word`, in the DAWG's order; empty when the
    // word is absent.
    std::expected<std::vector<WordForm>, DataError> lookup(std::string_view word) const;
    // Appends the payloads below `node` to `out`, depth first; `completion` holds the bytes of
    // the path walked below the separator.
    std::expected<void, DataError> collect_payloads(std::uint32_t node, std::string& completion,
                                                    std::vector<WordForm>& out) const;
};

// One analysis of a word.
struct Parse {
    std::string word;
    std::string normal_form;
    Tag tag;
    std::optional<std::string> stem;
    double score = 1.0;
    std::optional<std::uint16_t> paradigm_id;
    std::optional<std::uint16_t> form_index;

    friend bool operator==(const Parse&, const Parse&) = default;
};

// A Russian morphological dictionary, decoded once and read-only afterwards: any number of threads
// may analyse words at once.
struct RussianDictionary {
    Metadata metadata;
    std::vector<GrammemeEntry> grammemes;
    std::vector<Tag> tags;
    std::vector<std::string> suffixes;
    std::vector<Paradigm> paradigms;
    WordsDawg words;
    std::string words_path;

    // Checks and decodes the six sections; the result owns copies of everything it keeps.
    static std::expected<RussianDictionary, MorphologyError> load(const DictionarySections& data);

    // Every analysis of `word`, looked up byte for byte (no case folding, ё and е differ).
    std::expected<std::vector<Parse>, MorphologyError> analyze(std::string_view word) const;
    std::expected<Parse, DataError> build_parse(std::string_view word, std::uint16_t paradigm_id,
                                                std::uint16_t form_index) const;

    const std::vector<std::string>& prefixes() const {
        return metadata.compile_options.paradigm_prefixes;
    }
};

// Reads "paradigms.array" against the sizes of the tables its ids point into.
std::expected<std::vector<Paradigm>, DataError> read_paradigms(Bytes section,
                                                               std::uint64_t paradigms_length,
                                                               std::size_t suffix_count,
                                                               std::size_t tag_count,
                                                               std::size_t prefix_count);

}  // namespace wordmere::ru_morphology
