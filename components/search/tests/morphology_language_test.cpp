/*
 * Checks with literal tables how dictionary labels and query words are sorted into languages, and
 * how those languages then pick dictionaries. A label maps to english, russian, other or
 * unrecognised; a query has a language only as one lower-case word of a single alphabet. The
 * selection test joins the two: it filters ready dictionaries by scope and by the language of
 * their label.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wordmere/search/morphology.hpp"

namespace wordmere::search {
namespace {

using L = MorphologyLanguage;

TEST(MorphologyLanguageOf, FollowsTheKeyTable) {
    const std::vector<std::pair<std::string, L>> cases = {
        {"ru", L::russian},
        {"RUS", L::russian},
        {"Русский", L::russian},
        {"  English-US ", L::english},
        {"\xE2\x80\x83"
         "en_GB\t",
         L::english},  // an em space is white space too
        {"English (UK)", L::english},
        {"EnglishBritish", L::english},
        {"английский", L::english},
        {"ChineseSimplified", L::other},
        {"German", L::other},
        {"de-AT", L::other},
        {"chi", L::other},
        {"Esperanto", L::unrecognised},
        {"", L::unrecognised},
        {"   ", L::unrecognised},
        {"-en", L::unrecognised},  // cut before the hyphen: nothing left
        {"english.uk", L::unrecognised},
        {"\xFF", L::unrecognised},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(morphology_language_of(text), expected) << '"' << text << '"';
    }
}

TEST(MorphologyQueryLanguage, OnlyLowerCaseLettersOfOneAlphabet) {
    EXPECT_EQ(morphology_query_language("running"), L::english);
    EXPECT_EQ(morphology_query_language("ёж"), L::russian);
    EXPECT_EQ(morphology_query_language("съешь"), L::russian);
    // Capitals, a hyphen, a space, digits, mixed alphabets, an apostrophe and an accented letter
    // each rule a query out, and so does the last one, a Cyrillic letter outside the Russian
    // alphabet.
    for (const char* no : {"", "Dog", "dog-days", "new york", "z80", "дом1", "Дом", "Ёж", "domдом",
                           "don't", "éclair", "ў"}) {
        EXPECT_EQ(morphology_query_language(no), std::nullopt) << no;
    }
}

TEST(SelectMorphologyDictionaries, KeepsListOrderScopeAndLanguage) {
    // German maps to other and is dropped for both languages, while the unrecognised labels,
    // Esperanto and the empty one, stay in for either.
    const std::vector<ReadyDictionary> ready = {
        {"a", "1", "A", "English"}, {"b", "2", "B", "Russian"}, {"c", "3", "C", "Esperanto"},
        {"d", "4", "D", "German"},  {"e", "5", "E", ""},
    };
    const auto ids = [](const std::vector<const ReadyDictionary*>& chosen) {
        std::vector<std::string> out;
        for (const auto* d : chosen)
            out.push_back(d->dictionary_id);
        return out;
    };
    using ::testing::ElementsAre;
    using ::testing::IsEmpty;
    EXPECT_THAT(ids(select_morphology_dictionaries(ready, std::nullopt, L::english)),
                ElementsAre("a", "c", "e"));
    EXPECT_THAT(ids(select_morphology_dictionaries(ready, std::nullopt, L::russian)),
                ElementsAre("b", "c", "e"));
    // The scope names e, b and d; d falls out by language, and the rest keep the order of `ready`,
    // not that of the scope.
    EXPECT_THAT(
        ids(select_morphology_dictionaries(ready, ScopeFilter{{"e", "b", "d"}}, L::russian)),
        ElementsAre("b", "e"));
    // An engaged but empty scope selects nothing, whereas nullopt above leaves the list
    // unrestricted.
    EXPECT_THAT(ids(select_morphology_dictionaries(ready, ScopeFilter{std::in_place}, L::english)),
                IsEmpty());
}

TEST(MorphologyDataVersion, NamesTheBuiltInData) {
    EXPECT_EQ(morphology_data_version(),
              "opencorpora-394551/ru-morphology-0.1.3;wordnet-3.0/en-lemmatizer-0.1.0");
    // Linux limits a thread name to 16 bytes with its terminating NUL, which leaves 15 for the
    // text.
    EXPECT_LE(std::string_view(kMorphologyThreadName).size(), 15u);
}

}  // namespace
}  // namespace wordmere::search
