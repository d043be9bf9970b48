#pragma once

// The English lemmatiser over the WordNet 3.0 lemma and exception lists: base forms of a word
// by part of speech, for search to match inflected forms.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wordmere::en_lemmatizer {

enum class PartOfSpeech { noun, verb, adjective, adverb, adjective_satellite };

// One line of an exception list: an irregular form and its base forms, in the order of the line.
struct ExceptionEntry {
    std::string form;
    std::vector<std::string> bases;

    friend bool operator==(const ExceptionEntry&, const ExceptionEntry&) = default;
};

// The eight texts a lemmatiser is built from: one lemma per line in the lemma lists; a form and its
// base forms, separated by white space, per line in the exception lists.
struct LemmatizerTexts {
    std::string_view noun_lemmas;
    std::string_view verb_lemmas;
    std::string_view adjective_lemmas;
    std::string_view adverb_lemmas;
    std::string_view noun_exceptions;
    std::string_view verb_exceptions;
    std::string_view adjective_exceptions;
    std::string_view adverb_exceptions;
};

// The WordNet 3.0 lists built into the program (read-only, alive for the whole process).
LemmatizerTexts builtin_texts();

// Names the built-in data and this component's version, for the search cursors' query hash.
std::string_view builtin_data_version();

// The dictionary forms of English words by WordNet's lists and suffix-detachment rules. Immutable
// once built; any number of threads may call lemmatize at once.
class EnglishLemmatizer {
  public:
    // Built from the built-in lists; cannot fail.
    static EnglishLemmatizer load_builtin();
    // Built from the given texts. The lists must be in ascending byte order (exceptions by form):
    // the lookups rely on it and nothing is sorted here.
    static EnglishLemmatizer load(const LemmatizerTexts& texts);

    // The lemmas of `word` for `part_of_speech`, without repeats, in a fixed order; empty when
    // none. Matching is exact: no case folding, trimming or normalisation.
    std::vector<std::string> lemmatize(std::string_view word, PartOfSpeech part_of_speech) const;

    // Indexed noun, verb, adjective, adverb.
    const std::array<std::vector<std::string>, 4>& lemmas() const { return lemmas_; }
    const std::array<std::vector<ExceptionEntry>, 4>& exceptions() const { return exceptions_; }

  private:
    EnglishLemmatizer() = default;

    std::array<std::vector<std::string>, 4> lemmas_;
    std::array<std::vector<ExceptionEntry>, 4> exceptions_;
};

}  // namespace wordmere::en_lemmatizer
