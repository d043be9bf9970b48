/*
 * Reads the word lists into sorted vectors and looks words up in them by halving search. Loading
 * splits each text into lines, and exception lines further into tokens, and copies the pieces, so
 * the source texts need not outlive the call. A lookup first asks the exception list for the word;
 * only if it has no entry are the suffix rules applied. Either way the results are mere
 * candidates, and those found in the lemma list of the same part of speech are returned.
 */
#include "wordmere/en_lemmatizer/lemmatizer.hpp"

#include <cstdint>
#include <span>
#include <utility>

namespace wordmere::en_lemmatizer {

namespace {

struct SuffixRule {
    std::string_view suffix;
    std::string_view replacement;
};

// WordNet's detachment rules, in the order they are tried.
constexpr SuffixRule kNounRules[] = {
    {"s", ""},      {"ses", "s"},   {"ves", "f"},   {"xes", "x"}, {"zes", "z"},
    {"ches", "ch"}, {"shes", "sh"}, {"men", "man"}, {"ies", "y"},
};
// A suffix may appear twice because the base may or may not have lost an "e": "ed" gives both
// "bake" for "baked" and "walk" for "walked". Every matching rule is applied, and the lemma list
// discards the stems that are not words. The order here is the order of the results.
constexpr SuffixRule kVerbRules[] = {
    {"s", ""},   {"ies", "y"}, {"es", "e"},  {"es", ""},
    {"ed", "e"}, {"ed", ""},   {"ing", "e"}, {"ing", ""},
};
constexpr SuffixRule kAdjectiveRules[] = {
    {"er", ""},
    {"est", ""},
    {"er", "e"},
    {"est", "e"},
};

// Calls `line` for every line of `text`: a CR just before the LF goes with it, a last line without
// LF still counts, the empty rest after the final LF does not.
template <typename F>
void for_each_line(std::string_view text, F&& line) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // A CR at the very end of the text, with no LF after it, is passed on as part of the
            // line.
            line(text.substr(start));
            return;
        }
        auto length = end - start;
        // The length check matters for an empty line: at the start of the text end is 0, and end -
        // 1 would wrap.
        if (length > 0 && text[end - 1] == '\r') --length;
        line(text.substr(start, length));
        start = end + 1;
    }
}

// Length in bytes of the Unicode White_Space character that starts `text` at `i`, or 0. The data is
// ASCII; the other spaces are recognised so that texts from elsewhere split the same way.
std::size_t white_space_at(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
    // Smaller bytes are other ASCII characters or UTF-8 continuation bytes, none of which starts a
    // multi-byte space.
    if (b < 0xC2) return 0;
    // Past the end this reads as 0, which matches no pattern below, so a sequence cut short is not
    // taken for a space.
    const auto byte = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    if (b == 0xC2) return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;
    if (b == 0xE1) return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;  // U+1680
    if (b == 0xE2 && byte(1) == 0x80) {
        const auto c = byte(2);  // U+2000..U+200A, U+2028, U+2029, U+202F
        return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
    }
    if (b == 0xE2 && byte(1) == 0x81) return byte(2) == 0x9F ? 3 : 0;  // U+205F
    if (b == 0xE3 && byte(1) == 0x80) return byte(2) == 0x80 ? 3 : 0;  // U+3000
    return 0;
}

std::vector<std::string> split_tokens(std::string_view line) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    // npos means that no token is open.
    std::size_t token_start = std::string_view::npos;
    while (i < line.size()) {
        const auto space = white_space_at(line, i);
        if (space == 0) {
            if (token_start == std::string_view::npos) token_start = i;
            // Stepping by one byte is enough even inside a multi-byte character: continuation
            // bytes lie below 0xC2 and are never seen as a space.
            ++i;
            continue;
        }
        if (token_start != std::string_view::npos) {
            tokens.emplace_back(line.substr(token_start, i - token_start));
            token_start = std::string_view::npos;
        }
        i += space;
    }
    if (token_start != std::string_view::npos) tokens.emplace_back(line.substr(token_start));
    return tokens;
}

// Keeps each line as it is, inner spaces and blank lines included; a blank line becomes an empty
// lemma.
std::vector<std::string> read_lemmas(std::string_view text) {
    std::vector<std::string> lemmas;
    for_each_line(text, [&](std::string_view line) { lemmas.emplace_back(line); });
    return lemmas;
}

std::vector<ExceptionEntry> read_exceptions(std::string_view text) {
    std::vector<ExceptionEntry> entries;
    for_each_line(text, [&](std::string_view line) {
        auto tokens = split_tokens(line);
        // Blank lines make no entry. A line with a form alone does make one, with no bases, and
        // that still keeps the suffix rules from being tried for the form.
        if (tokens.empty()) return;
        ExceptionEntry entry;
        entry.form = std::move(tokens.front());
        entry.bases.assign(std::make_move_iterator(tokens.begin() + 1),
                           std::make_move_iterator(tokens.end()));
        entries.push_back(std::move(entry));
    });
    return entries;
}

// Halving search in byte order: with equal keys on consecutive entries it lands on the last.
template <typename T, typename Key>
const T* halving_find(const std::vector<T>& items, std::string_view word, Key key) {
    // The candidate range is [base, base + size). If the key occurs, its last entry stays inside:
    // base moves to mid whenever that key is not greater than the word. For the keys feet, feet
    // and the word feet, size is 2 and mid is 1; the key is equal, so base becomes 1 and the
    // second entry is returned. The result points into the vector.
    std::size_t size = items.size();
    if (size == 0) return nullptr;
    std::size_t base = 0;
    while (size > 1) {
        const auto half = size / 2;
        const auto mid = base + half;
        if (!(std::string_view(key(items[mid])) > word)) base = mid;
        size -= half;
    }
    return std::string_view(key(items[base])) == word ? &items[base] : nullptr;
}

// These indices must agree with the order in which load fills both arrays. Satellite adjectives
// have no lists of their own and share those of the adjectives.
std::size_t list_index(PartOfSpeech pos) {
    switch (pos) {
        case PartOfSpeech::noun:
            return 0;
        case PartOfSpeech::verb:
            return 1;
        case PartOfSpeech::adjective:
        case PartOfSpeech::adjective_satellite:
            return 2;
        case PartOfSpeech::adverb:
            return 3;
    }
    // Reached only by a value that is none of the enumerators.
    return 3;
}

std::span<const SuffixRule> rules_of(PartOfSpeech pos) {
    switch (pos) {
        case PartOfSpeech::noun:
            return kNounRules;
        case PartOfSpeech::verb:
            return kVerbRules;
        case PartOfSpeech::adjective:
        case PartOfSpeech::adjective_satellite:
            return kAdjectiveRules;
        case PartOfSpeech::adverb:
            // Adverbs have no suffix rules, so beyond the word itself only the exception list can
            // supply a base.
            return {};
    }
    return {};
}

}  // namespace

EnglishLemmatizer EnglishLemmatizer::load(const LemmatizerTexts& texts) {
    EnglishLemmatizer lemmatizer;
    lemmatizer.lemmas_ = {read_lemmas(texts.noun_lemmas), read_lemmas(texts.verb_lemmas),
                          read_lemmas(texts.adjective_lemmas), read_lemmas(texts.adverb_lemmas)};
    lemmatizer.exceptions_ = {
        read_exceptions(texts.noun_exceptions), read_exceptions(texts.verb_exceptions),
        read_exceptions(texts.adjective_exceptions), read_exceptions(texts.adverb_exceptions)};
    return lemmatizer;
}

EnglishLemmatizer EnglishLemmatizer::load_builtin() {
    return load(builtin_texts());
}

std::vector<std::string> EnglishLemmatizer::lemmatize(std::string_view word,
                                                      PartOfSpeech part_of_speech) const {
    const auto index = list_index(part_of_speech);
    const auto& lemmas = lemmas_[index];

    std::vector<std::string> candidates;
    const auto* exception =
        halving_find(exceptions_[index], word,
                     [](const ExceptionEntry& e) -> const std::string& { return e.form; });
    if (exception != nullptr) {
        // An entry replaces the rules completely, even if none of its bases turns out to be a
        // lemma.
        candidates = exception->bases;
    } else {
        for (const auto& rule : rules_of(part_of_speech)) {
            if (!word.ends_with(rule.suffix)) continue;
            // The suffix may be the whole word: "s" leaves an empty stem, which the lemma list
            // then has to reject.
            std::string candidate(word.substr(0, word.size() - rule.suffix.size()));
            candidate.append(rule.replacement);
            candidates.push_back(std::move(candidate));
        }
    }

    std::vector<std::string> result;
    // Keeps a candidate that is a lemma and not yet held. The scan for repeats is linear, as there
    // are only a handful of candidates per word.
    const auto consider = [&](std::string_view candidate) {
        const auto identity = [](const std::string& s) -> const std::string& { return s; };
        if (halving_find(lemmas, candidate, identity) == nullptr) return;
        for (const auto& held : result) {
            if (held == candidate) return;
        }
        result.emplace_back(candidate);
    };
    // The word goes first, so when it is itself a lemma it leads the result: "saw" as a verb gives
    // saw, then see.
    consider(word);
    for (const auto& candidate : candidates)
        consider(candidate);
    return result;
}

}  // namespace wordmere::en_lemmatizer
