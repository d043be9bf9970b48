#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wordmere/search/typo.hpp"

namespace wordmere::search {
namespace {

using ::testing::ElementsAre;

TEST(TypoSignatures, DeleteOneCharacterPerRun) {
    EXPECT_THAT(typo_signatures("hello"), ElementsAre("hello", "ello", "hllo", "helo", "hell"));
    EXPECT_THAT(typo_signatures("book"), ElementsAre("book", "ook", "bok", "boo"));
    EXPECT_THAT(typo_signatures("молоко"),
                ElementsAre("молоко", "олоко", "млоко", "мооко", "молко", "молоо", "молок"));
    EXPECT_THAT(typo_signatures("aaa"), ElementsAre("aaa", "aa"));
}

TEST(TypoEligibility, FollowsTheLetterRuleAndTheLengthBounds) {
    struct Case {
        std::string text;
        bool form;
        bool query;
    };
    const std::vector<Case> cases = {
        {"cat", true, false},
        {"word", true, true},
        {std::string(32, 'a'), true, true},
        {std::string(33, 'a'), true, false},
        {std::string(34, 'a'), false, false},
        {"ёлка", true, true},
        {"дома", true, true},
        {"Word", false, false},
        {"word1", false, false},
        {"well-known", false, false},
        {"new york", false, false},
        {"domдом", false, false},
        {"дім і", false, false},
        {"ўсё", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typo_form_eligible(c.text), c.form) << c.text;
        EXPECT_EQ(typo_query_eligible(c.text), c.query) << c.text;
    }
}

TEST(OsaDistance, CountsCharactersAndNeighbourSwaps) {
    struct Case {
        std::string a, b;
        std::size_t distance;
    };
    const std::vector<Case> cases = {
        {"recieve", "receive", 1}, {"helo", "hello", 1},
        {"hhello", "hello", 1},    {"hellp", "help", 1},
        {"hellp", "jellp", 1},     {"hello", "hello", 0},
        {"ca", "abc", 3},          {"дом", "дым", 1},
        {"молоко", "молокл", 1},   {"", "abc", 3},
        {"abcd", "badc", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(osa_distance(c.a, c.b), c.distance) << c.a << " " << c.b;
        EXPECT_EQ(osa_distance(c.b, c.a), c.distance) << c.b << " " << c.a;
    }
    EXPECT_EQ(common_prefix_length("hellp", "hellps"), 5u);
    EXPECT_EQ(common_prefix_length("дома", "дом"), 3u);
    EXPECT_EQ(common_prefix_length("", "x"), 0u);
}

}  // namespace
}  // namespace wordmere::search
