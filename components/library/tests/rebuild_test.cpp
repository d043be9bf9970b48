// The search-index rebuild job and the staged-package check of conversions.

#include <shared_mutex>

#include "library_fixture.hpp"
#include "recovery.hpp"
#include "wordmere/library/staged_package.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"

namespace wordmere::library::testing {
namespace {

using records::JobKind;
using records::JobStage;

// Rebuilding makes a second index next to the active one and switches over at the end.
TEST_F(LibraryTest, ARebuildIndexesEveryReadyDictionaryIntoANewGeneration) {
    import_ready(3, "one");
    import_ready(5, "two");
    const std::string before = state().search_index->active_generation().value();
    // Subscribed before the start so that the job's first event is certain to be seen.
    auto events = service().subscribe_events();
    const std::string id = service().start_rebuild_search().value();
    const auto stored = service().load_job(id).value();
    EXPECT_EQ(stored.snapshot.kind, JobKind::rebuild_search);
    // A rebuild covers the whole library and so names no dictionary.
    EXPECT_EQ(stored.snapshot.dictionary_id, "");
    const auto done = wait_finished(id);
    ASSERT_EQ(done.snapshot.stage, JobStage::ready) << done.snapshot.error->to_text();
    // 3 and 5 entries make 8, and two passes make 16.
    EXPECT_EQ(done.snapshot.completed, 16u);  // each entry once per pass
    EXPECT_EQ(done.snapshot.total, 16u);
    const std::string after = state().search_index->active_generation().value();
    EXPECT_NE(after, before);
    EXPECT_EQ(done.generation, after);
    EXPECT_FALSE(detail::search_index_incomplete(state()).value());
    // The first event of the rebuild is the recorded generation, still queued; progress never
    // goes back. The last import's own final event may still arrive after its record was read
    // as ready, so events of other jobs are passed over.
    auto first = events.recv_for(10s);
    while (first && first->job_id != id)
        first = events.recv_for(10s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->stage, JobStage::queued);
    // The first event already has sequence 2, so the creation of the record itself was not
    // announced.
    EXPECT_EQ(first->sequence, 2u);
    std::uint64_t last = 0;
    while (auto e = events.try_recv()) {
        if (e->job_id != id) continue;
        // Equal values are allowed, since a change of stage need not move the count.
        EXPECT_GE(e->completed, last);
        last = e->completed;
    }
}

TEST_F(LibraryTest, ADamagedPackageFailsTheCheckPassBeforeAnythingIsIndexed) {
    const auto good = import_ready(2, "good");
    const auto bad = import_ready(2, "bad");
    const std::string before = state().search_index->active_generation().value();
    // Puts the other package's database in place of this one. The file is still a well-formed
    // database, so the damage is that it does not belong to its package, not that it cannot be
    // read.
    put_file(version_dir(bad) / "content.sqlite",
             storage::testing::read_file(version_dir(good) / "content.sqlite"));
    const auto done = wait_finished(service().start_rebuild_search().value());
    EXPECT_EQ(done.snapshot.stage, JobStage::failed);
    // The damage must be reported as a specific error, not as the catch-all.
    EXPECT_NE(done.snapshot.error->code, code::internal_error);
    EXPECT_EQ(state().search_index->active_generation().value(), before);
    // The job records its generation before the check pass, so a failed job still names one.
    ASSERT_TRUE(done.generation);
    // The undamaged package has no segment either: every package is checked before the first one
    // is indexed.
    for (const auto* j : {&good, &bad}) {
        EXPECT_FALSE(state()
                         .search_index
                         ->segment_status(*done.generation, j->snapshot.dictionary_id,
                                          j->snapshot.dictionary_version)
                         .value());
    }
}

TEST_F(LibraryTest, ALibraryChangedDuringARebuildKeepsTheOldGeneration) {
    const auto one = import_ready(2, "one");
    import_ready(2, "two");
    const std::string before = state().search_index->active_generation().value();
    std::optional<std::string> generation;
    std::string id;
    {
        // The rebuild waits for this before its final comparison.
        std::shared_lock hold(state().catalog_snapshot_lock);
        id = service().start_rebuild_search().value();
        // Once the generation is recorded the job is known to be running, so the change below
        // falls inside the rebuild.
        const auto started =
            wait_job(id, [](const StoredJob& j) { return j.generation.has_value(); });
        generation = started.generation;
        // Changes the catalog directly, without touching the cached snapshot, whose lock is held
        // here.
        ASSERT_TRUE(state().catalog->mark_dictionary_unavailable(one.snapshot.dictionary_id));
    }
    // Must stay outside the block: the rebuild cannot finish while the shared lock is held, so
    // waiting for it in there would not end well.
    const auto done = wait_finished(id);
    EXPECT_EQ(done.snapshot.stage, JobStage::failed);
    EXPECT_EQ(done.snapshot.error->code, code::library_changed);
    EXPECT_EQ(done.snapshot.error->message, "Библиотека изменилась во время перестройки");
    EXPECT_EQ(state().search_index->active_generation().value(), before);
    // Indexed, but never activated: the half-built generation is left for the clean-up.
    EXPECT_TRUE(state()
                    .search_index
                    ->segment_status(*generation, one.snapshot.dictionary_id,
                                     one.snapshot.dictionary_version)
                    .value());
    // Nothing activated the abandoned generation, so the collection must find at least that one.
    EXPECT_GE(state().search_index->collect_inactive_generations().value(), 1u);
}

TEST_F(LibraryTest, CancellingARebuildDuringItsFullTextPassEndsCancelled) {
    import_ready(300, "one");
    import_ready(300, "two");
    const std::string before = state().search_index->active_generation().value();
    auto events = service().subscribe_events();
    const std::string id = service().start_rebuild_search().value();
    // Waits until the job itself reports the full-text stage, passing over events of the imports.
    // Cancelling earlier would test the check pass instead.
    for (;;) {
        auto e = events.recv_for(30s);
        ASSERT_TRUE(e);
        if (e->job_id == id && e->stage == JobStage::indexing_fts) break;
    }
    ASSERT_TRUE(service().cancel_job(id));
    const auto done = wait_finished(id);
    // A cancelled job must end as cancelled, not failed, and the old generation stays in use.
    EXPECT_EQ(done.snapshot.stage, JobStage::cancelled);
    EXPECT_EQ(state().search_index->active_generation().value(), before);
}

// A conversion's staged package, built by the fake importer.
class StagedPackageTest : public LibraryTest {
  protected:
    // Nothing is staged yet in the returned state, so the first check has to run the importer. It
    // uses the fixture's backend, which lets the tests count the imports.
    ConversionState conversion() {
        ConversionState c;
        c.binding = FakeImportBackend::module_binding();
        c.source.main = write_source("conv.dsl");
        c.temp_folder = dir_.path() / "tmp";
        fs::create_directories(c.temp_folder);
        c.import_backend = backend;
        return c;
    }
    // Counts direct children only; zero means that the attempt left nothing behind.
    std::size_t temp_entries(const fs::path& folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    }
};

TEST_F(StagedPackageTest, ASecondAttemptChecksTheStagedPackageAgain) {
    backend->set_scripts({entries_script(3)});
    auto c = conversion();
    auto first = verify_staged_package(c, CancelToken{});
    ASSERT_TRUE(first) << first.error().to_text();
    // Copied, because the path is needed after the staged package is gone.
    const fs::path tmp = (*first)->folder.path();
    EXPECT_EQ(tmp.parent_path(), c.temp_folder);
    EXPECT_TRUE(tmp.filename().string().starts_with(".tmp"));
    EXPECT_EQ((*first)->package, tmp / "package");
    EXPECT_EQ((*first)->manifest.entries, 3u);
    const auto& package = (*first)->manifest.package;
    // The staged package uses one value as both dictionary id and version.
    EXPECT_EQ(package.dictionary_id, package.dictionary_version);
    EXPECT_EQ(package.importer_id, "xq.test.import.dsl");
    EXPECT_EQ(backend->call_count(), 1);

    auto second = verify_staged_package(c, CancelToken{});
    ASSERT_TRUE(second);
    // The same staged package is handed back, not a new one with equal content.
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(backend->call_count(), 1);  // checked again, not imported again

    // The content altered: the content check fails.
    const fs::path content = tmp / "package" / "content.sqlite";
    std::string bytes = storage::testing::read_file(content);
    // XOR with a nonzero value always changes the byte, while the file keeps its size, so a check
    // of the size alone would miss it.
    bytes[bytes.size() / 2] ^= 0x55;
    storage::testing::write_file(content, bytes);
    EXPECT_FALSE(verify_staged_package(c, CancelToken{}));

    // The manifest altered: the package is not the one staged.
    auto manifest =
        nlohmann::json::parse(storage::testing::read_file(tmp / "package/manifest.json"));
    // The manifest stays valid JSON with one number off by one. The content is still altered from
    // the step above, but the error expected is the one for a changed package.
    manifest["content_bytes"] = manifest["content_bytes"].get<std::uint64_t>() + 1;
    storage::testing::write_file(tmp / "package/manifest.json", manifest.dump());
    auto changed = verify_staged_package(c, CancelToken{});
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().code, code::dictionary_mismatch);
    EXPECT_EQ(changed.error().message, "Временный пакет изменился");

    // The results first and second are still in scope and do not keep the folder alive, so they
    // must not be used after this.
    c.staged.reset();
    EXPECT_FALSE(fs::exists(tmp));  // dropping the state removes the staged package
}

TEST_F(StagedPackageTest, AFailingImporterLeavesNoTemporaryFolder) {
    backend->set_scripts(
        {[](model::ImportSink& sink, const CancelToken& t) -> Result<ImportSummary> {
            // Two entries are delivered before the failure, so there is a partly written package
            // to clean up.
            if (auto r = entries_script(2)(sink, t); !r) return r;
            return std::unexpected(AppError::make(code::io_error, "worker"));
        }});
    auto c = conversion();
    EXPECT_EQ(verify_staged_package(c, CancelToken{}).error().code, code::io_error);
    EXPECT_EQ(temp_entries(c.temp_folder), 0u);
    CancelToken cancelled;
    // Cancelled before the call, so the token is already set when the check begins.
    cancelled.cancel();
    EXPECT_EQ(verify_staged_package(c, cancelled).error().code, code::cancelled);
    EXPECT_EQ(temp_entries(c.temp_folder), 0u);
}

}  // namespace
}  // namespace wordmere::library::testing
