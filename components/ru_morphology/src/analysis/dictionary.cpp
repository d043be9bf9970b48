/*
 * Turns a surface word into its dictionary readings. The words DAWG yields pairs of paradigm and
 * form numbers, and each pair becomes a parse by cutting that form's prefix and suffix off the
 * word and putting the affixes of form 0 on the remaining stem. Faults are returned as values,
 * labelled with the words section.
 */
#include "wordmere/ru_morphology/dictionary.hpp"

namespace wordmere::ru_morphology {

std::expected<Parse, DataError> RussianDictionary::build_parse(std::string_view word,
                                                               std::uint16_t paradigm_id,
                                                               std::uint16_t form_index) const {
    if (paradigm_id >= paradigms.size()) {
        return std::unexpected(data_error::IdOutOfRange{IdTable::paradigm, paradigm_id,
                                                        paradigms.size(), paradigm_id, form_index});
    }
    const auto& paradigm = paradigms[paradigm_id];
    if (form_index >= paradigm.size()) {
        return std::unexpected(data_error::IdOutOfRange{IdTable::form, form_index, paradigm.size(),
                                                        paradigm_id, form_index});
    }
    // The loader checked every id of a paradigm against its table.
    const auto& form = paradigm[form_index];
    const std::string_view prefix = prefixes()[form.prefix_id];
    const std::string_view suffix = suffixes[form.suffix_id];
    // The suffix is matched against what follows the prefix, so the two can't overlap: "abc" with
    // prefix "ab" and suffix "bc" is refused here, while the stem length below would wrap around
    // at 3 - 2 - 2.
    if (!word.starts_with(prefix) || !word.substr(prefix.size()).ends_with(suffix)) {
        return std::unexpected(data_error::AffixMismatch{paradigm_id, form_index});
    }
    const auto stem = word.substr(prefix.size(), word.size() - prefix.size() - suffix.size());

    // Form 0 exists, because the form_index check has already refused an empty paradigm.
    const auto& normal = paradigm[0];
    Parse parse;
    parse.word = std::string(word);
    parse.normal_form.reserve(stem.size() + 16);
    parse.normal_form.append(prefixes()[normal.prefix_id]);
    parse.normal_form.append(stem);
    parse.normal_form.append(suffixes[normal.suffix_id]);
    parse.tag = tags[form.tag_id];
    parse.stem = std::string(stem);
    parse.score = 1.0;
    parse.paradigm_id = paradigm_id;
    parse.form_index = form_index;
    return parse;
}

std::expected<std::vector<Parse>, MorphologyError> RussianDictionary::analyze(
    std::string_view word) const {
    auto pairs = words.lookup(word);
    if (!pairs) return std::unexpected(MorphologyError{words.path, pairs.error()});
    std::vector<Parse> parses;
    parses.reserve(pairs->size());
    for (const auto& pair : *pairs) {
        auto parse = build_parse(word, pair.paradigm_id, pair.form_index);
        // One bad pair discards the parses built so far, whereas a word the DAWG doesn't hold
        // gives an empty list and no error.
        if (!parse) return std::unexpected(MorphologyError{words_path, parse.error()});
        parses.push_back(std::move(*parse));
    }
    return parses;
}

}  // namespace wordmere::ru_morphology
