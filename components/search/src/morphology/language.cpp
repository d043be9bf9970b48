/*
 * Decides which language a dictionary and a query belong to, and picks the dictionaries whose word
 * forms may be searched. A dictionary is judged by its free-text language label, folded and looked
 * up in fixed lists, while a query is judged by its letters alone. The same letter tests filter
 * the forms proposed by the morphology engines.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "morphology/internal.hpp"
#include "wordmere/base/white_space.hpp"
#include "wordmere/en_lemmatizer/lemmatizer.hpp"
#include "wordmere/ru_morphology/builtin.hpp"
#include "wordmere/search/morphology.hpp"

namespace wordmere::search {

namespace {

// Keys are compared after lower-casing and cutting at the first space, hyphen or underscore, so an
// entry in these lists must be lower case and free of those characters.
constexpr std::string_view kRussian[] = {"ru", "rus", "russian", "русский"};
constexpr std::string_view kEnglish[] = {
    "en",        "eng", "english", "englishuk", "englishus", "englishbritish", "englishamerican",
    "английский"};
// Being listed here has an effect: a dictionary with one of these labels is left out of word-form
// search, while one with an unlisted label is kept.
constexpr std::string_view kOther[] = {
    // two letters
    "zh", "ja", "ko", "de", "fr", "uk", "es", "it", "pt", "pl", "nl", "tr", "sv", "el", "ar", "he",
    "hi", "vi", "cs", "be", "bg",
    // three letters
    "zho", "chi", "jpn", "kor", "deu", "ger", "fra", "fre", "ukr", "spa", "ita", "por", "pol",
    "nld", "tur", "swe", "ell", "ara", "heb", "hin", "vie", "ces", "bel", "bul",
    // names
    "dutch", "greek", "hindi", "czech", "korean", "german", "french", "polish", "arabic", "hebrew",
    "chinese", "spanish", "italian", "turkish", "swedish", "chineses", "chineset", "japanese",
    "ukrainian", "bulgarian", "chineseprc", "portuguese", "vietnamese", "belarusian",
    "chinesesimplified", "chinesetraditional"};

template <std::size_t N>
bool listed(const std::string_view (&keys)[N], std::string_view key) {
    for (auto k : keys) {
        if (k == key) return true;
    }
    return false;
}

// The index language trimmed of Unicode white space and fully lower-cased.
std::string folded(std::string_view text) {
    // Trimming must come before the caller's cut at a space: " en" would otherwise be cut to
    // nothing.
    const std::string_view kept = base::trim_white_space(text);
    auto trimmed = icu::UnicodeString::fromUTF8(
        icu::StringPiece(kept.data(), static_cast<std::int32_t>(kept.size())));
    trimmed.toLower(icu::Locale::getRoot());
    std::string out;
    trimmed.toUTF8String(out);
    return out;
}

// An empty text passes here and in the Cyrillic test, so callers must rule it out first.
bool is_latin_lower(std::string_view text) {
    for (char c : text) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

// а..я is U+0430..U+044F (D0 B0..D0 BF, D1 80..D1 8F), ё is U+0451 (D1 91).
bool is_cyrillic_lower(std::string_view text) {
    // Each accepted letter takes two bytes, so an odd length cannot match, and the check keeps
    // text[i + 1] in range.
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(text[i + 1]);
        // "ёж" is D1 91 D0 B6 and passes. An ё written as е plus a combining mark fails at the
        // mark's bytes CC 88.
        const bool ok = (a == 0xD0 && b >= 0xB0 && b <= 0xBF) ||
                        (a == 0xD1 && ((b >= 0x80 && b <= 0x8F) || b == 0x91));
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool is_form_of_alphabet(std::string_view form, MorphologyLanguage language) {
    return language == MorphologyLanguage::english ? is_latin_lower(form) : is_cyrillic_lower(form);
}

std::string morphology_data_version() {
    return std::string(ru_morphology::builtin_data_version()) + ";" +
           std::string(en_lemmatizer::builtin_data_version());
}

// "en-US" folds to "en-us", is cut to "en" and gives english; "pt_BR" gives other. An empty label
// matches no list and is unrecognised.
MorphologyLanguage morphology_language_of(std::string_view index_language) {
    auto key = folded(index_language);
    if (const auto cut = key.find_first_of(" -_"); cut != std::string::npos) key.resize(cut);
    if (listed(kRussian, key)) return MorphologyLanguage::russian;
    if (listed(kEnglish, key)) return MorphologyLanguage::english;
    if (listed(kOther, key)) return MorphologyLanguage::other;
    return MorphologyLanguage::unrecognised;
}

// Accepts one lower-case word in one alphabet: "cats" is english and "кот" is russian, but "Cats",
// "two words" and "catкот" give no language.
std::optional<MorphologyLanguage> morphology_query_language(std::string_view query) {
    if (query.empty()) return std::nullopt;
    if (is_latin_lower(query)) return MorphologyLanguage::english;
    if (is_cyrillic_lower(query)) return MorphologyLanguage::russian;
    return std::nullopt;
}

// The pointers refer to elements of ready, so its storage must outlive the result. The order of
// ready is kept, and an unset scope admits each dictionary.
std::vector<const ReadyDictionary*> select_morphology_dictionaries(
    std::span<const ReadyDictionary> ready, const ScopeFilter& scope,
    MorphologyLanguage query_language) {
    std::vector<const ReadyDictionary*> chosen;
    for (const auto& d : ready) {
        if (scope && !scope->contains(d.dictionary_id)) continue;
        const auto language = morphology_language_of(d.index_language);
        if (language == MorphologyLanguage::unrecognised || language == query_language) {
            chosen.push_back(&d);
        }
    }
    return chosen;
}

}  // namespace wordmere::search
