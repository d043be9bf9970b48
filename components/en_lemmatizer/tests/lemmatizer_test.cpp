/*
 * Checks the English lemmatiser from its raw data up to its answers. The embedded texts are
 * compared by size, hash and content, then the loaded lists by line count and order, and then a
 * table of words is run against one shared instance. A last test loads small texts of its own to
 * reach line endings, separators and repeated forms under full control.
 */
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wordmere/base/sha256.hpp"
#include "wordmere/en_lemmatizer/lemmatizer.hpp"

namespace wordmere::en_lemmatizer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Lemmas = std::vector<std::string>;

// Built on the first call and shared by the tests, since loading splits about two megabytes of
// text. Sharing is fine because lookups are const and change nothing.
const EnglishLemmatizer& builtin() {
    static const EnglishLemmatizer lemmatizer = EnglishLemmatizer::load_builtin();
    return lemmatizer;
}

std::string sha256_hex(std::string_view text) {
    return base::sha256_hex(text).value();
}

TEST(BuiltinTexts, AreTheWordNetListsByteForByte) {
    const auto texts = builtin_texts();
    EXPECT_EQ(texts.noun_lemmas.size(), 1'528'630u);
    EXPECT_EQ(texts.verb_lemmas.size(), 100'793u);
    EXPECT_EQ(texts.adjective_lemmas.size(), 222'043u);
    EXPECT_EQ(texts.adverb_lemmas.size(), 49'712u);
    EXPECT_EQ(texts.noun_exceptions.size(), 38'301u);
    EXPECT_EQ(texts.verb_exceptions.size(), 38'033u);
    EXPECT_EQ(texts.adjective_exceptions.size(), 23'019u);
    // This list lies outside the hashed block, so it is compared in full.
    EXPECT_EQ(texts.adverb_exceptions,
              "best well\nbetter well\ndeeper deeply\nfarther far\nfurther far\nharder hard\n"
              "hardest hard\n");
    // The block is contiguous: the lists lie back to back in one range.
    EXPECT_EQ(texts.verb_lemmas.data(), texts.noun_lemmas.data() + texts.noun_lemmas.size());
    // Rebuilds the whole block from the pointer of its first list, which works only while the
    // lists stay contiguous with the nouns in front. The hash then covers seven lists at once.
    const std::string_view block(texts.noun_lemmas.data(), 2'000'531);
    EXPECT_EQ(block.substr(1'977'512), texts.adjective_exceptions);
    EXPECT_EQ(sha256_hex(block),
              "049d1946baa828541b53b4dbd8dc895087aaecad2006126271bbb19069a566a3");
    EXPECT_EQ(texts.noun_lemmas.substr(0, 20), "'hood\n's_gravenhage\n");
    EXPECT_EQ(builtin_data_version(), "wordnet-3.0/en-lemmatizer-0.1.0");
}

TEST(LoadBuiltin, KeepsEveryLineInOrder) {
    const auto& l = builtin();
    // Exact counts show lines that were lost, merged or split in reading, which the byte checks on
    // the texts cannot.
    EXPECT_EQ(l.lemmas()[0].size(), 117'798u);
    EXPECT_EQ(l.lemmas()[1].size(), 11'529u);
    EXPECT_EQ(l.lemmas()[2].size(), 21'479u);
    EXPECT_EQ(l.lemmas()[3].size(), 4'481u);
    EXPECT_EQ(l.exceptions()[0].size(), 2'054u);
    EXPECT_EQ(l.exceptions()[1].size(), 2'401u);
    EXPECT_EQ(l.exceptions()[2].size(), 1'490u);
    EXPECT_EQ(l.exceptions()[3].size(), 7u);
    EXPECT_EQ(l.lemmas()[0].front(), "'hood");
    EXPECT_EQ(l.exceptions()[3].back(), (ExceptionEntry{"hardest", {"hard"}}));
    // The halving search gives wrong answers on an unsorted list, and std::string compares in the
    // same byte order as the search. The check for repeats is made on lemmas alone, as an
    // exception form may stand on two lines.
    for (const auto& list : l.lemmas()) {
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    }
}

struct Case {
    const char* word;
    PartOfSpeech pos;
    // Compared as a vector, so the order of the lemmas counts as well.
    Lemmas expected;
};

// Keeps the test names readable.
void PrintTo(const Case& c, std::ostream* out) {
    *out << (c.word[0] != '\0' ? c.word : "(empty)") << " as " << int(c.pos);
}

class Examples : public ::testing::TestWithParam<Case> {};

TEST_P(Examples, GiveTheirLemmas) {
    const auto& c = GetParam();
    EXPECT_EQ(builtin().lemmatize(c.word, c.pos), c.expected) << c.word;
}

// Some cases can only be answered by the exception lists: no rule undoes a doubled consonant, so
// "running" would give just "runne" and "runn", and no adjective rule turns "ier" into "y" for
// "happier". Others show the rules at work: "axes" as a verb gives axe by "s", axe again by "es"
// to "e", and ax by "es" to nothing. "Dog" and "dog " stay empty because matching is exact.
INSTANTIATE_TEST_SUITE_P(
    Builtin, Examples,
    ::testing::Values(
        Case{"leaves", PartOfSpeech::noun, {"leaf", "leave"}},
        // "s", "es" to "e" and "es" give leave, leave, leav: one lemma, once
        Case{"leaves", PartOfSpeech::verb, {"leave"}}, Case{"running", PartOfSpeech::verb, {"run"}},
        Case{"saw", PartOfSpeech::verb, {"saw", "see"}},
        Case{"flies", PartOfSpeech::noun, {"flies", "fly"}},
        Case{"happier", PartOfSpeech::adjective, {"happy"}},
        Case{"happier", PartOfSpeech::adjective_satellite, {"happy"}},
        Case{"fastest", PartOfSpeech::adverb, {"fastest"}},
        Case{"better", PartOfSpeech::adverb, {"better", "well"}},
        Case{"was", PartOfSpeech::noun, {"wa"}}, Case{"was", PartOfSpeech::verb, {"be"}},
        // two exception lines: the later one counts
        Case{"aurar", PartOfSpeech::noun, {"eyrir"}}, Case{"involucra", PartOfSpeech::noun, {}},
        Case{"offer", PartOfSpeech::adjective, {}},
        // found among the exceptions, so "s" to nothing (the noun axe) is never tried
        Case{"axes", PartOfSpeech::noun, {"ax", "axis"}},
        Case{"axes", PartOfSpeech::verb, {"axe", "ax"}}, Case{"Dog", PartOfSpeech::noun, {}},
        Case{"dog ", PartOfSpeech::noun, {}}, Case{"", PartOfSpeech::noun, {}},
        // "s" to nothing leaves the empty stem, no lemma; the word itself is one
        Case{"s", PartOfSpeech::noun, {"s"}},
        Case{"11_november", PartOfSpeech::noun, {"11_november"}}));

// Texts of our own show the reading rules that the built-in data never exercises.
TEST(Load, SplitsLinesAndTokensAsWritten) {
    // The lists not set here stay empty views and load as empty vectors, which the verb lookup at
    // the end relies on.
    LemmatizerTexts texts;
    texts.noun_lemmas = "bar\r\nfoo\nzed";  // CRLF, and a last line without LF
    // The blank line and the line of spaces make no entry; a tab and a no-break space (C2 A0)
    // separate tokens like a plain space. The literal is broken after \xA0 because the "ba" of
    // "bar" would otherwise be read as more hex digits of the escape.
    texts.noun_exceptions =
        "\n  \nfeet\tfoot\xC2\xA0"
        "bar\nfeet zed\n";
    const auto l = EnglishLemmatizer::load(texts);
    EXPECT_THAT(l.lemmas()[0], ElementsAre("bar", "foo", "zed"));
    EXPECT_THAT(l.exceptions()[0], ElementsAre(ExceptionEntry{"feet", {"foot", "bar"}},
                                               ExceptionEntry{"feet", {"zed"}}));
    // Both lines for "feet" are kept, but the search lands on the later one. So "bar" is missing
    // from the answer, although it is a lemma and a base on the first line.
    EXPECT_THAT(l.lemmatize("feet", PartOfSpeech::noun), ElementsAre("zed"));
    // No exception matches, so the rule for "s" gives "bar", which is in the list; "bars" itself
    // is not.
    EXPECT_THAT(l.lemmatize("bars", PartOfSpeech::noun), ElementsAre("bar"));
    EXPECT_THAT(l.lemmatize("bar", PartOfSpeech::verb), IsEmpty());
}

}  // namespace
}  // namespace wordmere::en_lemmatizer
