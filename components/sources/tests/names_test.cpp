/*
 * Checks the name rules through tables of accepted and refused texts: first a single file name,
 * then a path inside an archive that is made of such names, and last the split into stem and
 * extension.
 */
#include <gtest/gtest.h>

#include "wordmere/sources/names.hpp"

namespace wordmere::sources {
namespace {

// `plain` is the expected answer; the archive path test uses it for "safe".
struct NameCase {
    const char* text;
    bool plain;
};

// The rule looks at characters and at the special names "." and "..", so "CON" and "..." pass.
// Control characters, separators and broken UTF-8 do not.
TEST(PlainFileName, FollowsTheOneComponentRule) {
    const NameCase cases[] = {
        {"words.dsl", true},
        {"слова .dsl", true},
        {"say \"hi\".dsl", true},
        {"CON", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:", false},
        {"a:b", false},
        {"a?b", false},
        {"a|b", false},
        {"a*b", false},
        {"a<b", false},
        {"a>b", false},
        {"dict/", false},
        {"tab\there", false},
        {"del\x7f", false},
        {"nel\xc2\x85", false},  // U+0085
        {"bad\xff", false},
        {"...", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_plain_file_name(c.text), c.plain) << '"' << c.text << '"';
    }
}

// Slash and backslash both separate parts. One separator at the end is allowed, as in "dict/", but
// an empty part at the start or in the middle is refused.
TEST(SafeArchivePath, EveryPartMustBePlain) {
    const NameCase cases[] = {
        {"dict/words.dsl", true},
        {"dict\\words.dsl", true},
        {"dict/", true},
        {"dict\\sub\\words.dsl", true},
        {"words.dsl", true},
        {"", false},
        {"/", false},
        {"/words.dsl", false},
        {"a//b", false},
        {"../words.dsl", false},
        {"a/./b", false},
        {"C:/words.dsl", false},
        {"a:b", false},
        {"a/../b", false},
        {"\\\\server\\x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_archive_path(c.text), c.plain) << '"' << c.text << '"';
    }
}

TEST(NameParts, ALeadingDotStartsNoExtension) {
    EXPECT_EQ(name_extension("words.dsl"), "dsl");
    EXPECT_EQ(name_extension(".profile"), "");
    EXPECT_EQ(name_stem(".profile"), ".profile");
    // Only the last dot splits the name, so the volume number stays in the stem.
    EXPECT_EQ(name_stem("words.1.mdd"), "words.1");
    EXPECT_TRUE(has_extension("Words.ZIP", "zip"));
    EXPECT_FALSE(has_extension("zip", "zip"));
    EXPECT_FALSE(has_extension("words.zipx", "zip"));
}

}  // namespace
}  // namespace wordmere::sources
