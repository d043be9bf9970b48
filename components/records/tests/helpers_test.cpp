/*
 * Checks the pure helpers that clean file names, cut text, filter record lists and compare or move
 * paths. The tests share no state and touch no files; the paths in them are plain text that need
 * not exist. Several work from a table of inputs and expected results, with the input printed on a
 * mismatch.
 */
#include <gtest/gtest.h>

#include <string>

#include "wordmere/records/helpers.hpp"

namespace wordmere::records {
namespace {

TEST(SanitizeFileName, ReplacesForbiddenCharactersOneForOne) {
    // The NUL row gives its length, 5, because a string built from the bare literal would end at
    // "nul" and never hold the byte under test.
    const std::pair<std::string, std::string> cases[] = {
        {"a:b/c", "a_b_c"},
        {"Словарь 1", "Словарь 1"},
        {"tab\there", "tab_here"},
        {"nel\xC2\x85x", "nel_x"},           // U+0085 is a C1 control
        {"nbsp\xC2\xA0x", "nbsp\xC2\xA0x"},  // U+00A0 is kept
        {"\"*/:<>?\\|", "_________"},
        {std::string("nul\0x", 5), "nul_x"},
        {"del\x7F", "del_"},
        {"", ""},
        {"bad\xFFx", "bad\xEF\xBF\xBDx"},  // an invalid byte becomes U+FFFD, still one character
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(TruncateToChars, CountsScalarValuesNotBytes) {
    std::string cyrillic;
    for (int i = 0; i < 8001; ++i)
        cyrillic += "ж";
    // Each letter takes two bytes in UTF-8, so 8001 of them are 16002 bytes and the cut to 8000
    // characters leaves 16000. A limit counted in bytes would leave 8000.
    EXPECT_EQ(truncate_to_chars(cyrillic, 8000).size(), 16000u);
    const std::string exact(8000, 'a');
    EXPECT_EQ(truncate_to_chars(exact, 8000), exact);
    EXPECT_EQ(truncate_to_chars("abc", 0), "");
    EXPECT_EQ(truncate_to_chars("a😀b", 2), "a😀");
    EXPECT_EQ(truncate_to_chars("ab", 5), "ab");
}

TEST(StringsIntoPaths, KeepsTextsAndRefusesNul) {
    auto paths = strings_into_paths({"/tmp/словарь.dsl", "/b"});
    ASSERT_TRUE(paths.has_value());
    ASSERT_EQ(paths->size(), 2u);
    EXPECT_EQ((*paths)[0].native(), "/tmp/словарь.dsl");
    EXPECT_TRUE(strings_into_paths({})->empty());

    // The length 16 covers 11 bytes of path, the NUL and the 4 bytes after it. One bad entry fails
    // the whole list, although "/ok" alone would pass.
    auto bad = strings_into_paths({"/ok", std::string("/etc/passwd\0.dsl", 16)});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, model::code::invalid_source);
}

TEST(KnownStringsRetain, KeepsExactMatchesWithDuplicates) {
    // Order and repeats come from the first list; the second acts only as a set, so its own order
    // has no effect. "A" is dropped because case counts.
    const auto kept = known_strings_retain({"a", "A", "b", "a", "c"}, {"c", "a"});
    EXPECT_EQ(kept, (std::vector<std::string>{"a", "a", "c"}));
    EXPECT_TRUE(known_strings_retain({"a"}, {}).empty());
}

TEST(ModuleEntriesCollect, KeepsOneModulesRecords) {
    struct Row {
        std::string module_id;
        int n;
    };
    // "a.bc" starts with "a.b" but is another module, so the match has to be on the whole ID.
    const auto rows = module_entries_collect<Row>({{"a.b", 1}, {"a.bc", 2}, {"a.b", 3}}, "a.b");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].n, 3);
    EXPECT_TRUE(module_entries_collect<Row>({{"a.b", 1}}, "x.y").empty());
}

TEST(MdxStagedFilesCollect, DropsKeysKeepsOrder) {
    const auto files = mdx_staged_files_collect<int, std::string>({{1, "a.mdx"}, {2, "a.mdd"}});
    EXPECT_EQ(files, (std::vector<std::string>{"a.mdx", "a.mdd"}));
}

TEST(PathIsWithin, ComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* root;
        bool within;
    };
    // A plain prefix test would wrongly accept "/w/staging2". Dot segments are resolved before
    // comparing: "/w/staging/../other/a" becomes "/w/other/a", which lies outside the root.
    const Case cases[] = {
        {"/w/staging/job/a.dsl", "/w/staging", true},
        {"/w/staging", "/w/staging", true},
        {"/w/staging/", "/w/staging", true},
        {"/w/staging/x", "/w/staging/", true},
        {"/w/staging2/job/a.dsl", "/w/staging", false},
        {"/w/stag", "/w/staging", false},
        {"/w/staging/../other/a", "/w/staging", false},
        {"/w/./staging/a", "/w/staging", true},
        {"relative/staging/a", "/w/staging", false},
        {"/anything", "/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
    }
}

TEST(RebasePath, MovesOnlyPathsInsideTheOldRoot) {
    EXPECT_EQ(rebase_path("/old/staging/j/a.dsl", "/old/staging", "/new/staging"),
              std::filesystem::path("/new/staging/j/a.dsl"));
    // The root itself has no tail to append, and the result must carry no trailing slash, since a
    // path ending in a slash compares unequal to one without.
    EXPECT_EQ(rebase_path("/old/staging", "/old/staging", "/new/staging"),
              std::filesystem::path("/new/staging"));
    EXPECT_FALSE(rebase_path("/old/staging2/a", "/old/staging", "/new/staging").has_value());
    EXPECT_FALSE(rebase_path("/elsewhere/a", "/old/staging", "/new/staging").has_value());
}

}  // namespace
}  // namespace wordmere::records
