#include <gtest/gtest.h>

#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/working_selection.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;

// A selection that owns a staging folder, so that dropping it shows.
WorkingSelection with_folder(const fs::path& parent, fs::path* folder) {
    auto selection = new_working_selection({"/a/words.dsl", "/a/res"});
    auto made = storage::create_temp_dir(".source-", "", 6, parent);
    EXPECT_TRUE(made);
    *folder = made->path();
    selection.staging_folder.emplace(std::move(*made));
    return selection;
}

TEST(WorkingSelection, ANewOneStartsAtTheBeginning) {
    const auto s = new_working_selection({"/a/words.dsl", "/a/res"}, "xq.fenowl.import.mdx");
    EXPECT_EQ(s.paths, s.display_paths);
    EXPECT_EQ(s.paths.size(), 2u);
    EXPECT_EQ(s.module_filter, "xq.fenowl.import.mdx");
    EXPECT_TRUE(s.staged_archives.empty());
    EXPECT_TRUE(s.candidates.empty());
    EXPECT_FALSE(s.archive_encoding);
    EXPECT_FALSE(s.staging_folder);
    EXPECT_EQ(s.next_position, 0u);
    EXPECT_FALSE(s.pending_password);
    EXPECT_EQ(s.attempt_count, 0u);
}

TEST(SessionImportState, PendingSelectionIsTakenAndStoredUntilTheSessionCloses) {
    storage::testing::TempFolder dir;
    SessionImportState state;
    EXPECT_FALSE(state.take_pending_selection());

    fs::path first;
    ASSERT_TRUE(state.store_pending_selection(with_folder(dir.path(), &first)));
    auto taken = state.take_pending_selection();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(state.take_pending_selection());
    ASSERT_TRUE(state.store_pending_selection(std::move(*taken)));

    // Replacing drops the one that waited, with its folder.
    fs::path second;
    ASSERT_TRUE(state.store_pending_selection(with_folder(dir.path(), &second)));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));

    state.close();
    EXPECT_TRUE(state.closed_flag().load());
    EXPECT_FALSE(fs::exists(second));
    fs::path late;
    auto refused = state.store_pending_selection(with_folder(dir.path(), &late));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::module_session_closed);
    EXPECT_EQ(refused.error().message, "UI-сессия закрыта");
    EXPECT_FALSE(fs::exists(late));
    EXPECT_FALSE(state.take_pending_selection());
}

TEST(SessionImportState, OnePreparationAtATime) {
    SessionImportState state;
    {
        auto permit = state.try_begin_preparation();
        ASSERT_TRUE(permit);
        EXPECT_FALSE(state.try_begin_preparation());
    }
    EXPECT_TRUE(state.try_begin_preparation());
}

TEST(SessionImportState, CandidateIsConsumedAndProgressReplaced) {
    SessionImportState state;
    state.set_clipboard_candidate({"c1", ClipboardLink{"https://example.org/w.zip"}});
    state.set_clipboard_candidate({"c2", ClipboardPaths{{"/a/words.dsl"}}});
    const auto candidate = state.take_clipboard_candidate();
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->candidate_id, "c2");
    EXPECT_FALSE(state.take_clipboard_candidate());

    EXPECT_FALSE(state.download_progress());
    state.set_download_progress(SourceDownloadProgress{"w.zip", std::nullopt, 10});
    state.set_download_progress(SourceDownloadProgress{"w.zip", 100, 40});
    EXPECT_EQ(state.download_progress(), (SourceDownloadProgress{"w.zip", 100, 40}));
    state.set_download_progress(std::nullopt);
    EXPECT_FALSE(state.download_progress());
}

}  // namespace
}  // namespace wordmere::sources
