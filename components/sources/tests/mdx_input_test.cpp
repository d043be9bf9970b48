/*
 * Stages MDX dictionaries from real files and zip archives in a temporary folder and checks which
 * companions are taken, in what order, and with which digests. Most tests go through the fixture's
 * stage(), which copies a set into "mdx-input" under the staging folder; the rest call the volume
 * parser, the selection wrapper or the digest copy directly. Since staging refuses an existing
 * "mdx-input", a test that stages again after a copy was made has to remove that folder first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include "digest_copy.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/mdx_input.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "zip_maker.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using storage::testing::TempFolder;
using storage::testing::write_file;

// Keeps the user's files in "dict" and the copies in "staging", both under one temporary folder.
class MdxInputTest : public ::testing::Test {
  protected:
    // "mdx-input" is deliberately not made here, because staging creates it and fails with
    // io_error if it is there.
    void SetUp() override {
        fs::create_directories(dict());
        fs::create_directories(staging());
    }
    fs::path dict() const { return dir_ / "dict"; }
    fs::path staging() const { return dir_ / "staging"; }
    fs::path input() const { return staging() / "mdx-input"; }
    // A file whose content is its own name, so that every digest differs.
    fs::path put(const fs::path& path) {
        write_file(path, "content of " + path.filename().string());
        return path;
    }
    // Without `members`, `main` is an MDX file on disk. With them, `main` is a zip archive and
    // `members` are the paths of its entries.
    model::Result<StagedMdxInput> stage(const fs::path& main, std::vector<fs::path> others = {},
                                        std::optional<std::vector<std::string>> members = {}) {
        return stage_mdx_input(main, others, members, staging(), closed_);
    }
    // Keeps the order of the fingerprints, since the tests compare the order of the set as well as
    // its content.
    static std::vector<std::string> names(const StagedMdxInput& staged) {
        std::vector<std::string> out;
        for (const auto& f : staged.fingerprints)
            out.push_back(f.path.filename().string());
        return out;
    }

    TempFolder dir_;
    // Passed to the staging and copy calls; once it is true they stop with module_session_closed.
    SessionClosedFlag closed_{false};
};

TEST(MddVolume, ReadsTheNumberAfterTheMainStem) {
    // No value means that the name is not a volume of "words". A bare "words.mdd" is volume 0, and
    // leading zeros don't count, so "words.1.mdd" and "words.01.mdd" are both volume 1. Letter
    // case is ignored in the stem and in the extension.
    struct Case {
        const char* name;
        std::optional<std::uint64_t> volume;
    } cases[] = {
        {"words.mdd", 0},
        {"WORDS.MDD", 0},
        {"words.1.mdd", 1},
        {"words.01.mdd", 1},
        {"Words.12.Mdd", 12},
        {"words..mdd", std::nullopt},
        {"words.1a.mdd", std::nullopt},
        {"notes.mdd", std::nullopt},
        {"words.mdx", std::nullopt},
        {"words.1.css", std::nullopt},
        {"words.99999999999999999999.mdd", std::nullopt},  // over 64 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mdd_volume_of(fs::path("/d") / c.name, "words"), c.volume) << c.name;
    }
    EXPECT_TRUE(has_mdd_extension("/d/a.MdD"));
    // The whole name is "mdd" here, with no dot before it, so there is no extension.
    EXPECT_FALSE(has_mdd_extension("/d/mdd"));
}

// Five of the seven files belong to the set: the main file, then volumes 0, 1 and 2, then the
// style sheet with the same stem. "other.css" has another stem and "words.txt" another extension,
// so both stay behind. The copies keep the spelling of their names.
TEST_F(MdxInputTest, CollectsTheSetFromTheFolderInItsOrder) {
    for (const char* name : {"Words.mdx", "words.mdd", "Words.1.mdd", "words.2.MDD", "Words.css",
                             "other.css", "words.txt"}) {
        put(dict() / name);
    }
    auto staged = stage(dict() / "Words.mdx");
    ASSERT_TRUE(staged) << staged.error().to_text();
    EXPECT_EQ(names(*staged), (std::vector<std::string>{"Words.mdx", "words.mdd", "Words.1.mdd",
                                                        "words.2.MDD", "Words.css"}));
    EXPECT_EQ(staged->source.main, input() / "Words.mdx");
    // The main file is not among the attachments, so five staged files give four of them.
    ASSERT_EQ(staged->source.attachments.size(), 4u);
    EXPECT_EQ(staged->source.attachments[0], input() / "words.mdd");
    EXPECT_TRUE(staged->source.scratch_dir.empty());
    EXPECT_FALSE(staged->source.archive_member);
    for (const auto& f : staged->fingerprints) {
        // put() wrote each file's own name into it and the copy keeps that name, so the expected
        // content can be built again from the copy's path.
        const std::string content = "content of " + f.path.filename().string();
        EXPECT_EQ(storage::testing::read_file(f.path), content);
        EXPECT_EQ(f.sha256, base::sha256_hex(content).value());
        EXPECT_EQ(f.bytes, content.size());
    }

    // Into the same staging folder a second time: "mdx-input" is there already.
    auto again = stage(dict() / "Words.mdx");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, code::io_error);
}

// "words.mdd" is both found beside the main file and picked by hand, yet it is staged once.
// "notes.mdd" has no volume number for the stem "words", so it follows volume 3, and the style
// sheet comes after the MDD files. The picked folder "elsewhere" adds nothing and is no error.
TEST_F(MdxInputTest, PickedCompanionsJoinOnceAndUnnumberedOnesComeLast) {
    put(dict() / "words.mdx");
    put(dict() / "words.mdd");
    fs::create_directories(dir_ / "elsewhere");
    put(dir_ / "elsewhere" / "notes.mdd");
    put(dir_ / "elsewhere" / "extra.css");
    put(dict() / "words.3.mdd");
    auto staged =
        stage(dict() / "words.mdx", {dict() / "words.mdd", dir_ / "elsewhere" / "notes.mdd",
                                     dir_ / "elsewhere" / "extra.css", dir_ / "elsewhere"});
    ASSERT_TRUE(staged) << staged.error().to_text();
    EXPECT_EQ(names(*staged), (std::vector<std::string>{"words.mdx", "words.mdd", "words.3.mdd",
                                                        "notes.mdd", "extra.css"}));
}

// Each folder holds the files for one or more of the cases below. Names such as "words.mdd" and
// "WORDS.mdd" share a folder, so the test needs a file system that tells case apart; otherwise the
// second write would replace the first file.
TEST_F(MdxInputTest, RefusesSetsThatAreNotOneDictionary) {
    put(dict() / "words.mdx");
    put(dict() / "words.1.mdd");
    put(dict() / "words.01.mdd");
    fs::create_directories(dir_ / "b");
    put(dir_ / "b" / "words.mdx");
    put(dir_ / "b" / "words.mdd");
    put(dir_ / "b" / "WORDS.mdd");
    fs::create_directories(dir_ / "c");
    put(dir_ / "c" / "words.mdx");
    fs::create_symlink(dir_ / "b" / "words.mdd", dir_ / "c" / "linked.mdd");
    put(dir_ / "c" / "notes.txt");
    fs::create_directories(dir_ / "d");
    put(dir_ / "d" / "words.mdx");
    put(dir_ / "d" / "Words.css");
    put(dir_ / "b" / "WORDS.css");

    // A null message means that only the error code is compared.
    struct Case {
        const char* name;
        fs::path main;
        std::vector<fs::path> others;
        std::string_view code;
        const char* message;
    } cases[] = {
        {"two files of volume 1",
         dict() / "words.mdx",
         {},
         code::mdx_duplicate_volume,
         "Выбрано несколько файлов одного тома MDD"},
        {"volume 0 twice across folders",
         dir_ / "c" / "words.mdx",
         {dir_ / "b" / "words.mdd", dir_ / "b" / "WORDS.mdd"},
         code::mdx_duplicate_volume,
         nullptr},
        {"same name in another case",
         dir_ / "d" / "words.mdx",
         {dir_ / "b" / "WORDS.css"},
         code::mdx_duplicate_file,
         "У файлов MDX и его спутников повторяются имена"},
        {"a linked companion",
         dir_ / "c" / "words.mdx",
         {dir_ / "c" / "linked.mdd"},
         code::unsafe_resource_path,
         "MDX и его спутники должны быть обычными файлами"},
        {"another kind of file",
         dir_ / "c" / "words.mdx",
         {dir_ / "c" / "notes.txt"},
         code::importer_selection_required,
         "Выберите один MDX и связанные файлы MDD или CSS"},
    };
    for (const auto& c : cases) {
        // A copy left by an earlier case would make staging fail with io_error and hide the code
        // the case expects.
        fs::remove_all(input());
        auto staged = stage(c.main, c.others);
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(staged.error().code, c.code) << c.name;
        if (c.message) {
            EXPECT_EQ(staged.error().message, c.message) << c.name;
        }
    }
}

// The main file counts towards the limit: 256 volumes and the MDX make 257 files, which is one too
// many. Without volume 256 the set has 256 files and fits.
TEST_F(MdxInputTest, StopsAtTheFileLimit) {
    put(dict() / "words.mdx");
    for (int i = 1; i <= 256; ++i)
        put(dict() / ("words." + std::to_string(i) + ".mdd"));
    auto staged = stage(dict() / "words.mdx");
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().code, code::archive_limit);

    fs::remove(dict() / "words.256.mdd");
    fs::remove_all(input());
    auto fits = stage(dict() / "words.mdx");
    ASSERT_TRUE(fits) << fits.error().to_text();
    EXPECT_EQ(fits->fingerprints.size(), 256u);
}

// Only entries in the folder of the MDX are taken, so "extra/words.2.mdd" is left out although its
// name is that of volume 2. "style.css" is taken although its stem is not "words", unlike
// "other.css" in the folder test above. The copies lose the "dict/" part of their path.
TEST_F(MdxInputTest, TakesTheSetFromTheMdxFolderOfAnArchive) {
    testing::make_zip(dir_ / "set.zip", {{"dict/words.mdx", "mdx"},
                                         {"dict/words.mdd", "mdd"},
                                         {"dict/style.css", "css"},
                                         {"extra/words.2.mdd", "far"}});
    const std::vector<std::string> members{"dict/words.mdx", "dict/words.mdd", "dict/style.css",
                                           "extra/words.2.mdd"};
    auto staged = stage(dir_ / "set.zip", {}, members);
    ASSERT_TRUE(staged) << staged.error().to_text();
    EXPECT_EQ(names(*staged), (std::vector<std::string>{"words.mdx", "words.mdd", "style.css"}));
    EXPECT_EQ(storage::testing::read_file(input() / "words.mdd"), "mdd");
    EXPECT_EQ(staged->fingerprints[0].sha256, base::sha256_hex("mdx").value());

    fs::remove_all(input());
    // Two MDX files at the same level leave no single main file to choose.
    testing::make_zip(dir_ / "two.zip", {{"a.mdx", "a"}, {"b.mdx", "b"}});
    auto two = stage(dir_ / "two.zip", {}, std::vector<std::string>{"a.mdx", "b.mdx"});
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().code, code::importer_selection_required);
}

// The staging folder is moved into the call. A failure deletes it, while a success hands it back
// inside the result, so the caller has nothing to clean up in either case.
TEST_F(MdxInputTest, AFailedSelectionTakesItsFolderAlong) {
    put(dict() / "words.mdx");
    put(dict() / "notes.txt");
    auto folder = storage::create_temp_dir(".source-", "", 6, staging());
    ASSERT_TRUE(folder);
    // Noted before the move, because the folder object is given away in the next call.
    const fs::path made = folder->path();
    auto failed = stage_mdx_selection(dict() / "words.mdx", {dict() / "notes.txt"}, std::nullopt,
                                      std::move(*folder), closed_);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(fs::exists(made));

    auto again = storage::create_temp_dir(".source-", "", 6, staging());
    ASSERT_TRUE(again);
    const fs::path kept = again->path();
    auto ok =
        stage_mdx_selection(dict() / "words.mdx", {}, std::nullopt, std::move(*again), closed_);
    ASSERT_TRUE(ok) << ok.error().to_text();
    EXPECT_EQ(ok->staging_folder.path(), kept);
    EXPECT_EQ(ok->input.source.main, kept / "mdx-input" / "words.mdx");
}

// The file holds "content of words.mdx", which is 20 bytes. Expecting 19 finds one byte too many
// and ends in archive_limit; expecting 21 runs out of data one byte early and ends in
// source_changed.
TEST_F(MdxInputTest, ACopyIsHeldToTheSizeReadBeforeIt) {
    put(dict() / "words.mdx");
    const auto size = fs::file_size(dict() / "words.mdx");
    struct Case {
        const char* name;
        std::uint64_t expected;
        std::string_view code;
        const char* message;
    } cases[] = {
        {"grew", size - 1, code::archive_limit, nullptr},
        {"shrank", size + 1, code::source_changed, "Размер файла изменился при подготовке импорта"},
    };
    for (const auto& c : cases) {
        // Opened anew for each case, so that the second copy starts at the beginning of the file
        // and not where the first one stopped reading.
        base::UniqueFd fd(::open((dict() / "words.mdx").c_str(), O_RDONLY | O_CLOEXEC));
        auto copied = detail::copy_file_with_digest(fd.get(), dir_ / c.name, c.expected, closed_);
        ASSERT_FALSE(copied) << c.name;
        EXPECT_EQ(copied.error().code, c.code) << c.name;
        if (c.message) {
            EXPECT_EQ(copied.error().message, c.message) << c.name;
        }
    }
    // The same set could be staged with the flag down, so the error comes from the flag alone.
    closed_.store(true);
    fs::remove_all(input());
    auto closed = stage(dict() / "words.mdx");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().code, code::module_session_closed);
}

}  // namespace
}  // namespace wordmere::sources
