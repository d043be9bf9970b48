#include <gtest/gtest.h>

#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/zip_sources.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "zip_maker.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using storage::testing::TempFolder;
using testing::make_zip;

class ArchiveSelectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir_ / "staging");
        storage::testing::write_file(dir_ / "words.dsl", "#NAME \"w\"");
        make_zip(dir_ / "locked.zip", {{"locked.dsl", "secret", false, ZIP_EM_AES_256, "first"}});
        make_zip(dir_ / "other.zip", {{"other.dsl", "other", false, ZIP_EM_TRAD_PKWARE, "second"}});
        make_zip(dir_ / "plain.zip", {{"plain.dsl", "plain"}});
    }

    ArchiveStagingContext context() {
        return {[this]() -> model::Result<storage::TempDir> {
                    ++folders_made_;
                    auto made = storage::create_temp_dir(".source-", "", 6, dir_ / "staging");
                    if (!made) return std::unexpected(model::AppError::from_io_error(made.error()));
                    return std::move(*made);
                },
                closed_};
    }

    // Runs one call, with `password` pending when given.
    model::Result<ArchiveStagingStep> step(WorkingSelection selection,
                                           std::optional<std::string> password = {}) {
        selection.pending_password = std::move(password);
        return stage_selection_archives(std::move(selection), context());
    }

    std::size_t staging_entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_ / "staging"), fs::directory_iterator()));
    }

    TempFolder dir_;
    SessionClosedFlag closed_{false};
    int folders_made_ = 0;
};

TEST_F(ArchiveSelectionTest, StagesArchivesInPlaceAndLeavesOtherPaths) {
    auto done = step(new_working_selection({dir_ / "words.dsl", dir_ / "plain.zip"}, "mod.id"));
    ASSERT_TRUE(done) << done.error().to_text();
    EXPECT_FALSE(done->prompt);
    const auto& s = done->selection;
    ASSERT_TRUE(s.staging_folder);
    EXPECT_EQ(s.paths[0], dir_ / "words.dsl");
    EXPECT_EQ(s.paths[1], s.staging_folder->path() / "archive-1.zip");
    EXPECT_EQ(s.display_paths[1], dir_ / "plain.zip");
    EXPECT_EQ(s.staged_archives, (std::vector<StagedArchiveRecord>{{1, {"plain.dsl"}}}));
    EXPECT_EQ(s.next_position, 2u);
    EXPECT_EQ(s.module_filter, "mod.id");

    // Without archives no staging folder is made.
    auto plain = step(new_working_selection({dir_ / "words.dsl"}));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->selection.staging_folder);
    EXPECT_EQ(folders_made_, 1);
}

TEST_F(ArchiveSelectionTest, ThreeWrongPasswordsEndTheSelection) {
    auto first = step(new_working_selection({dir_ / "words.dsl", dir_ / "locked.zip"}));
    ASSERT_TRUE(first) << first.error().to_text();
    ASSERT_TRUE(first->prompt);
    EXPECT_EQ(first->prompt->to_json_value(),
              (nlohmann::json{
                  {"status", "password"}, {"file_name", "locked.zip"}, {"attempts_left", 3}}));
    EXPECT_EQ(first->selection.next_position, 1u);
    const fs::path folder = first->selection.staging_folder->path();

    auto second = step(std::move(first->selection), "wrong");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->prompt->attempts_left, 2u);
    auto third = step(std::move(second->selection), "wrong again");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->prompt->attempts_left, 1u);
    auto last = step(std::move(third->selection), "still wrong");
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().code, code::archive_password_exhausted);
    EXPECT_EQ(last.error().message, "Неверный пароль ZIP после трёх попыток.");
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ArchiveSelectionTest, ARightPasswordGivesTheNextArchiveItsOwnTries) {
    auto first =
        step(new_working_selection({dir_ / "locked.zip", dir_ / "plain.zip", dir_ / "other.zip"}));
    ASSERT_TRUE(first && first->prompt);
    auto wrong = step(std::move(first->selection), "nope");
    ASSERT_TRUE(wrong && wrong->prompt);
    EXPECT_EQ(wrong->prompt->attempts_left, 2u);

    // The right one stages the first archive and, pending no longer, the plain one; the third
    // asks with three tries of its own.
    auto right = step(std::move(wrong->selection), "first");
    ASSERT_TRUE(right) << right.error().to_text();
    ASSERT_TRUE(right->prompt);
    EXPECT_EQ(right->prompt->file_name, "other.zip");
    EXPECT_EQ(right->prompt->attempts_left, 3u);
    EXPECT_EQ(right->selection.next_position, 2u);
    EXPECT_EQ(right->selection.staged_archives.size(), 2u);

    auto done = step(std::move(right->selection), "second");
    ASSERT_TRUE(done) << done.error().to_text();
    EXPECT_FALSE(done->prompt);
    const auto& s = done->selection;
    EXPECT_EQ(s.paths[2], s.staging_folder->path() / "archive-2.zip");
    EXPECT_EQ(s.staged_archives.back(), (StagedArchiveRecord{2, {"other.dsl"}}));
    EXPECT_EQ(folders_made_, 1);
}

TEST_F(ArchiveSelectionTest, OtherFailuresEndTheCallAndRemoveTheFolder) {
    make_zip(dir_ / "evil.zip", {{"../evil.dsl", "x"}});
    fs::create_symlink(dir_ / "words.dsl", dir_ / "link.dsl");
    auto evil = step(new_working_selection({dir_ / "plain.zip", dir_ / "evil.zip"}));
    ASSERT_FALSE(evil);
    EXPECT_EQ(evil.error().code, code::unsafe_archive_path);
    EXPECT_EQ(staging_entries(), 0u);

    auto link = step(new_working_selection({dir_ / "link.dsl"}));
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().code, code::invalid_source);
}

}  // namespace
}  // namespace wordmere::sources
