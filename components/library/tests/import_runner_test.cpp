// The import runner and its sink, end to end through the scripted back-end: the stages and their
// progress, diagnostics, resume points, cancellation, shutdown, the progress throttle and the
// modules that unfinished jobs still pin.

#include "job_import_sink.hpp"
#include "library_fixture.hpp"
#include "progress_gate.hpp"
#include "wordmere/search/query.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"

namespace wordmere::library::testing {
namespace {

using records::JobStage;
using records::JobUnit;

// Runs import jobs through a scripted back-end and checks the snapshots they publish, the record
// they store and the folders they leave. Many tests let a job fail on purpose, plant the state of
// an interrupted run (a staged or published package, an edited record) and start the job again to
// see which steps are skipped. Tests that watch the stages subscribe before the job starts, or
// they could miss the first ones. Where a job has to stand still while the test acts, a latch
// holds its script. The sink tests run no job at all: they call the sink on the test's own thread
// over a stored record.
std::vector<model::ImportedEntry> some_entries(std::size_t n, const std::string& stem) {
    std::vector<model::ImportedEntry> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(make_entry(i, stem));
    return out;
}

// A finished package written where a job would find it.
storage::FinishedPackage stage_package(const fs::path& where, std::size_t entries,
                                       const std::string& dictionary, const std::string& version) {
    fs::remove_all(where);  // what a failed build left there
    fs::create_directories(where.parent_path());
    // The ids are written into the package itself, so a caller can also make one that does not
    // belong to its job.
    return storage::testing::write_package(where, some_entries(entries, "staged"), {}, dictionary,
                                           version);
}

// Only the code matters to the sink, which drops some codes; the message, file and position are
// filler.
model::ImportDiagnostic diagnostic(std::string code) {
    return {std::move(code), "сообщение", std::string("a.dsl"), 3};
}

// Every snapshot a subscriber receives until the job is finished.
std::vector<JobSnapshot> drain_until_finished(base::Receiver<JobSnapshot>& events,
                                              const std::string& job_id) {
    std::vector<JobSnapshot> seen;
    for (;;) {
        // The 30 seconds apply to each event, not to the whole job. On a timeout the failure is
        // recorded and the caller gets what has arrived so far.
        auto e = events.recv_for(30s);
        if (!e) {
            ADD_FAILURE() << "no event";
            return seen;
        }
        // The subscription carries the snapshots of other jobs too.
        if (e->job_id != job_id) continue;
        seen.push_back(*e);
        // The final snapshot is stored before returning, so back() is the job's end state.
        if (records::is_final_stage(e->stage)) return seen;
    }
}

// Folds only neighbouring repeats: building, building, verified becomes building, verified. A
// stage the job came back to would show twice, so a comparison with an expected list catches steps
// back as well.
std::vector<JobStage> stages_of(const std::vector<JobSnapshot>& seen) {
    std::vector<JobStage> out;
    for (const auto& s : seen)
        if (out.empty() || out.back() != s.stage) out.push_back(s.stage);
    return out;
}

TEST_F(LibraryTest, AnImportRunsThroughEveryStageToReady) {
    const fs::path res = write_source("res/a.png", "PNGa");
    write_source("res/b.png", "PNGb");
    backend->set_scripts(
        {[res](model::ImportSink& sink, const CancelToken&) -> Result<ImportSummary> {
            model::DictionaryMetadata meta;
            meta.title = "Fake";
            if (auto r = sink.metadata(meta); !r) return std::unexpected(r.error());
            for (const char* name : {"a.png", "b.png"}) {
                if (auto r = sink.resource(name, res.parent_path() / name); !r)
                    return std::unexpected(r.error());
            }
            for (std::size_t i = 0; i < 300; ++i) {
                if (auto r = sink.entry(make_entry(i)); !r) return std::unexpected(r.error());
            }
            // The script sends 305 diagnostics: 300 with codes of their own and, at i = 0, 60,
            // 120, 180 and 240, five "repaired_markup" ones. The job must count 300, as the hidden
            // code is dropped.
            for (std::size_t i = 0; i < 300; ++i) {
                if (auto r = sink.diagnostic(diagnostic("odd_" + std::to_string(i))); !r)
                    return std::unexpected(r.error());
                if (i % 60 == 0) (void)sink.diagnostic(diagnostic("repaired_markup"));
            }
            return ImportSummary{300, 2, 300};
        }});
    // A staged copy of the source rather than a plain path, so that the job has an "input" folder
    // whose removal can be checked at the end.
    auto scratch = service().create_source_staging_dir();
    ASSERT_TRUE(scratch);
    put_file(scratch->path() / "a.dsl", "x");
    // The path is taken before the registration below, which moves the staging folder object away.
    StoredSource source;
    source.main = scratch->path() / "a.dsl";
    const std::string selection =
        service().register_import_selection(source, std::move(*scratch), {}).value();
    auto events = service().subscribe_events();
    const std::string job_id = service().start_import(request(selection), backend->binding).value();
    const auto seen = drain_until_finished(events, job_id);

    // A job with nothing to reuse passes through all eleven stages, each entered once.
    const std::vector<JobStage> expected = {JobStage::queued,
                                            JobStage::preparing,
                                            JobStage::building_package,
                                            JobStage::package_verified,
                                            JobStage::package_published,
                                            JobStage::indexing_headwords,
                                            JobStage::headwords_verified,
                                            JobStage::activating,
                                            JobStage::active_fts_pending,
                                            JobStage::indexing_fts,
                                            JobStage::ready};
    EXPECT_EQ(stages_of(seen), expected);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_LT(seen[i - 1].sequence, seen[i].sequence) << i;

    // Finds the first snapshot that matches, so for a stage it is the one published on entering
    // it.
    const auto find = [&](auto pred) { return std::find_if(seen.begin(), seen.end(), pred); };
    const auto preparing =
        find([](const JobSnapshot& s) { return s.stage == JobStage::preparing; });
    EXPECT_EQ(preparing->unit, JobUnit::bytes);
    EXPECT_EQ(preparing->total, std::nullopt);
    // 300 entries pass the step of 256 once. No total is known while the importer runs, since only
    // its end tells how many entries there are.
    const auto counted = find([](const JobSnapshot& s) {
        return s.stage == JobStage::building_package && s.completed == 256;
    });
    ASSERT_NE(counted, seen.end());
    EXPECT_EQ(counted->total, std::nullopt);
    EXPECT_EQ(counted->unit, JobUnit::entries);
    // The diagnostics: 256 saved when the 256th arrived, the other 44 after the import.
    const auto batch = find([](const JobSnapshot& s) { return s.diagnostic_count == 256; });
    ASSERT_NE(batch, seen.end());
    EXPECT_EQ(batch->stage, JobStage::building_package);
    const auto verified =
        find([](const JobSnapshot& s) { return s.stage == JobStage::package_verified; });
    EXPECT_EQ(verified->diagnostic_count, 300u);
    EXPECT_EQ(verified->completed, 300u);
    EXPECT_EQ(verified->total, 300u);
    const auto headwords =
        find([](const JobSnapshot& s) { return s.stage == JobStage::indexing_headwords; });
    // Each indexing phase counts from zero again, now against the total known from the finished
    // package.
    EXPECT_EQ(headwords->completed, 0u);
    EXPECT_EQ(headwords->total, 300u);
    const auto activating =
        find([](const JobSnapshot& s) { return s.stage == JobStage::activating; });
    EXPECT_EQ(activating->completed, 300u);
    EXPECT_EQ(seen.back().completed, 300u);
    EXPECT_EQ(seen.back().total, 300u);

    const auto job = service().load_job(job_id).value();
    // The snapshot keeps only the first 200 diagnostics, so the last one kept is odd_199, while
    // the count and the catalog's next ordinal go on to 300.
    EXPECT_EQ(job.snapshot.diagnostic_count, 300u);
    EXPECT_EQ(job.snapshot.diagnostics.size(), 200u);
    EXPECT_EQ(job.snapshot.diagnostics.back().code, "odd_199");
    EXPECT_EQ(state().catalog->next_diagnostic_ordinal(job_id).value(), 300u);
    EXPECT_TRUE(job.package_verified && job.published && job.headwords_verified);
    EXPECT_TRUE(fs::is_regular_file(version_dir(job) / "manifest.json"));
    EXPECT_EQ(state().catalog->active_version(job.snapshot.dictionary_id).value(),
              job.snapshot.dictionary_version);
    // Polled, because the clean-up of the input may come after the final snapshot has been seen.
    EXPECT_TRUE(eventually([&] { return !fs::exists(job_dir(job_id) / "input"); }));
    // Publishing leaves nothing in the job's own staging place; the package is now in the
    // version's folder.
    EXPECT_FALSE(fs::exists(job_dir(job_id) / "package"));

    // An exact search for an entry from the middle shows that the index holds the imported
    // headwords, not merely that the stages were reported.
    records::SearchRequest query;
    query.api_version = 1;
    query.request_id = "r";
    query.query = "word217";
    query.mode = records::SearchMode::exact;
    query.scope = records::SearchScopeAll{};
    query.limit = 10;
    auto page = search::run_search_query(*state().search_index, query,
                                         detail::copy_catalog_snapshot(state()), CancelToken{});
    ASSERT_TRUE(page) << page.error().to_text();
    ASSERT_EQ(page->hits.size(), 1u);
    EXPECT_EQ(page->hits[0].headword, "word217");
}

// The sink on its own, over a stored job and a package writer.
class SinkTest : public LibraryTest {
  protected:
    // Builds by hand what the runner would prepare: the job's record first, as reports are saved
    // into it, then the writer, then the sink over both. The MDX binding matters to the prepared
    // files test, which depends on which importer the job names.
    void SetUp() override {
        StoredJob job;
        job.snapshot.job_id = "sink-job";
        job.snapshot.dictionary_id = "d";
        job.snapshot.dictionary_version = "v";
        job.import_binding = FakeImportBackend::module_binding("xq.fenowl.import.mdx");
        ASSERT_TRUE(state().catalog->save_job("sink-job", job.to_json_value()));
        auto w = storage::PackageWriter::create(dir_.path() / "staged",
                                                model::PackageMetadata::make("d", "v"));
        ASSERT_TRUE(w);
        writer_.emplace(std::move(*w));
        sink_.emplace(state(), "sink-job", *writer_, gate_);
        events_ = service().subscribe_events();
    }
    // Loads the record anew each time, so the checks see what was saved and not what the sink
    // holds in memory.
    StoredJob job() { return service().load_job("sink-job").value(); }
    // Takes what is queued without waiting, which is enough because the sink runs on this thread.
    // It empties the queue, so each call returns only what came since the last one.
    std::vector<JobSnapshot> events() {
        std::vector<JobSnapshot> out;
        while (auto e = events_.try_recv())
            out.push_back(*e);
        return out;
    }

    // A zero interval lets each report through, so what is published depends on the sink alone.
    // The sink is declared after the gate and the writer it was given, and so is destroyed before
    // them.
    detail::ProgressGate gate_{0ms};
    std::optional<storage::PackageWriter> writer_;
    std::optional<detail::JobImportSink> sink_;
    base::Receiver<JobSnapshot> events_;
};

TEST_F(SinkTest, EntryCountsAreReportedEvery256UntilTheWorkerGivesTotals) {
    // 255 entries stay silent; the next one completes the first step of 256.
    for (std::size_t i = 0; i < 255; ++i)
        ASSERT_TRUE(sink_->entry(make_entry(i)));
    EXPECT_TRUE(events().empty());
    ASSERT_TRUE(sink_->entry(make_entry(255)));
    auto seen = events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].stage, JobStage::building_package);
    EXPECT_EQ(seen[0].completed, 256u);
    EXPECT_EQ(seen[0].total, std::nullopt);

    ASSERT_TRUE(sink_->entry_progress(5, 0));  // no total: ignored
    EXPECT_FALSE(sink_->totals_reported());
    EXPECT_TRUE(events().empty());
    for (std::size_t i = 256; i < 512; ++i)
        ASSERT_TRUE(sink_->entry(make_entry(i)));
    EXPECT_EQ(events().back().completed, 512u);

    // One report with a real total hands progress over to the worker for good. The next 512
    // entries would otherwise have published counts at 768 and 1024.
    ASSERT_TRUE(sink_->byte_progress(10, 1000));
    EXPECT_TRUE(sink_->totals_reported());
    seen = events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].unit, JobUnit::bytes);
    EXPECT_EQ(seen[0].total, 1000u);
    for (std::size_t i = 512; i < 1024; ++i)
        ASSERT_TRUE(sink_->entry(make_entry(i)));
    EXPECT_TRUE(events().empty());  // the worker's reports only from now on
    // The sink still counts the entries itself, even when it no longer reports them.
    EXPECT_EQ(sink_->entries_added(), 1024u);

    // Reports about reading the source put the job into "preparing", even from a later stage; the
    // title then moves it to "building_package" and clears the counts.
    ASSERT_TRUE(sink_->source_progress(7, 0));
    EXPECT_EQ(job().snapshot.stage, JobStage::preparing);
    EXPECT_EQ(job().snapshot.total, 0u);  // a total of 0 is stored as given
    ASSERT_TRUE(sink_->metadata({"T", "", "", "", ""}));
    EXPECT_EQ(job().snapshot.stage, JobStage::building_package);
    EXPECT_EQ(job().snapshot.completed, 0u);
    // A missing total means unknown and differs from the total of 0 stored just before.
    EXPECT_EQ(job().snapshot.total, std::nullopt);
}

TEST_F(SinkTest, DiagnosticsAreSavedInBatchesAndTheHiddenCodesNever) {
    // 300 is more than a batch of 256, so had the hidden codes been buffered, a save would have
    // shown up. The flush afterwards has nothing to write and publishes nothing.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(sink_->diagnostic(diagnostic("repaired_markup")));
    ASSERT_TRUE(sink_->diagnostic(diagnostic("missing_abbreviations_file")));
    ASSERT_TRUE(sink_->flush_diagnostics());
    EXPECT_EQ(job().snapshot.diagnostic_count, 0u);
    EXPECT_TRUE(events().empty());

    // 255 diagnostics wait in memory only, and the 256th saves them all at once. The 257th starts
    // a new batch that needs the explicit flush, which is why an import has to flush at its end.
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(sink_->diagnostic(diagnostic("odd")));
    EXPECT_EQ(job().snapshot.diagnostic_count, 0u);
    ASSERT_TRUE(sink_->diagnostic(diagnostic("odd")));
    EXPECT_EQ(job().snapshot.diagnostic_count, 256u);
    ASSERT_TRUE(sink_->diagnostic(diagnostic("odd")));
    ASSERT_TRUE(sink_->flush_diagnostics());
    EXPECT_EQ(job().snapshot.diagnostic_count, 257u);
    // The list in the snapshot stops at 200 although the count and the ordinals go on.
    EXPECT_EQ(job().snapshot.diagnostics.size(), 200u);
    EXPECT_EQ(state().catalog->next_diagnostic_ordinal("sink-job").value(), 257u);
}

TEST_F(SinkTest, AFailedFlushKeepsTheBufferAndFailsTheReportThatTriggeredIt) {
    // One diagnostic is left waiting, so that the next progress report has something to flush.
    ASSERT_TRUE(sink_->diagnostic(diagnostic("odd")));
    const auto stored = *state().catalog->load_job("sink-job");
    // An array cannot be read as a job record, which makes saving the diagnostics fail. The good
    // record is kept aside to be put back.
    ASSERT_TRUE(state().catalog->save_job("sink-job", nlohmann::json::array()));
    // The report flushes the buffer and returns the flush's error. The worker still counts as
    // having given totals, so that switch does not depend on the save.
    EXPECT_EQ(sink_->byte_progress(1, 2).error().code, code::invalid_data);
    EXPECT_TRUE(sink_->totals_reported());
    ASSERT_TRUE(state().catalog->save_job("sink-job", *stored));
    // With the record readable again the same diagnostic is saved, once: a failed flush neither
    // loses nor doubles it.
    ASSERT_TRUE(sink_->flush_diagnostics());
    EXPECT_EQ(job().snapshot.diagnostic_count, 1u);
}

TEST_F(SinkTest, TheMdxImportersPreparedFilesMustMatchWhatTheJobHolds) {
    const std::vector<model::PreparedSource> first = {{"/in/a.mdx", "11", 5},
                                                      {"/in/a.mdd", "22", 6}};
    ASSERT_TRUE(sink_->prepared_sources(first));  // none held yet: stored
    EXPECT_EQ(job().sources.size(), 2u);
    // The same files named another way pass.
    ASSERT_TRUE(sink_->prepared_sources({{"/in/./a.mdx", "11", 5}, {"/in//a.mdd", "22", 6}}));
    struct Case {
        std::string name;
        std::vector<model::PreparedSource> list;
    };
    // Each row departs from the stored list in one respect. Order counts too: the same two files
    // swapped are refused. The last row is used again below by its index, 3.
    const std::vector<Case> changed = {
        {"digest", {{"/in/a.mdx", "12", 5}, {"/in/a.mdd", "22", 6}}},
        {"size", {{"/in/a.mdx", "11", 4}, {"/in/a.mdd", "22", 6}}},
        {"order", {{"/in/a.mdd", "22", 6}, {"/in/a.mdx", "11", 5}}},
        {"count", {{"/in/a.mdx", "11", 5}}},
    };
    for (const auto& c : changed) {
        auto r = sink_->prepared_sources(c.list);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, code::source_changed) << c.name;
        EXPECT_EQ(r.error().message, "Подготовленные файлы MDX/MDD изменились перед чтением");
    }
    // Any other importer's list replaces the stored one.
    edit_job("sink-job",
             [](StoredJob& j) { j.import_binding = FakeImportBackend::module_binding(); });
    // The one-file list that was refused as "count" is accepted now, because the comparison
    // applies to the MDX importer's jobs only.
    ASSERT_TRUE(sink_->prepared_sources(changed[3].list));
    EXPECT_EQ(job().sources.size(), 1u);
}

TEST(ProgressThrottle, SavesStageChangesAndFinalCountsButNotEveryReport) {
    // With an interval of an hour no report is let through because time has passed, so each
    // admission below has another cause.
    detail::ProgressGate gate(std::chrono::hours(1));
    EXPECT_TRUE(gate.admit(JobStage::indexing_headwords, 0, 100, JobUnit::entries));
    EXPECT_FALSE(gate.admit(JobStage::indexing_headwords, 10, 100, JobUnit::entries));
    EXPECT_TRUE(gate.admit(JobStage::indexing_headwords, 100, 100, JobUnit::entries));  // final
    EXPECT_TRUE(gate.admit(JobStage::indexing_fts, 1, 100, JobUnit::entries));          // stage
    EXPECT_TRUE(gate.admit(JobStage::indexing_fts, 2, 100, JobUnit::bytes));            // unit
    EXPECT_TRUE(gate.admit(JobStage::indexing_fts, 3, std::nullopt, JobUnit::bytes));   // total
    // Without a total no count can be the final one, so an unchanged stage, unit and total is held
    // back.
    EXPECT_FALSE(gate.admit(JobStage::indexing_fts, 4, std::nullopt, JobUnit::bytes));
    // With no interval a plain step from 1 to 2 passes as well.
    detail::ProgressGate open(0ms);
    EXPECT_TRUE(open.admit(JobStage::indexing_fts, 1, 100, JobUnit::entries));
    EXPECT_TRUE(open.admit(JobStage::indexing_fts, 2, 100, JobUnit::entries));
}

TEST_F(LibraryTest, ThrottledProgressKeepsTheStagesAndTheFinalCounts) {
    LibraryOptions slow = quick_options();
    // Long enough that no save in this test is due by time.
    slow.progress_interval = std::chrono::hours(1);
    auto opened = open(true, slow);
    ASSERT_TRUE(opened);
    service_.emplace(std::move(*opened));
    // 2000 entries cross the step of 256 seven times, and the gate must hold back all seven
    // reports.
    backend->set_scripts({entries_script(2000)});
    auto events = service().subscribe_events();
    const std::string job_id = start_job();
    const auto seen = drain_until_finished(events, job_id);
    const auto counts = std::count_if(seen.begin(), seen.end(), [](const JobSnapshot& s) {
        return s.stage == JobStage::building_package && s.completed > 0;
    });
    EXPECT_EQ(counts, 0);  // every count falls inside the interval after the title's save
    EXPECT_EQ(seen.back().stage, JobStage::ready);
    // The last count equals its total and therefore passes the gate, so the stored result is exact
    // despite the throttling.
    EXPECT_EQ(seen.back().completed, 2000u);
    EXPECT_EQ(stages_of(seen).size(), 11u);
}

TEST_F(LibraryTest, AStagedPackageLeftInPlaceIsPublishedWithoutANewBuild) {
    backend->set_scripts({failing_script(AppError::make(code::io_error, "worker"))});
    // The failed run gives a stored job with its own dictionary and version ids but without a
    // package, ready for one to be planted.
    const auto failed = wait_finished(start_job());
    stage_package(job_dir(failed.snapshot.job_id) / "package", 4, failed.snapshot.dictionary_id,
                  failed.snapshot.dictionary_version);
    const int calls = backend->call_count();
    ASSERT_TRUE(service().retry_job(failed.snapshot.job_id));
    const auto done = wait_finished(failed.snapshot.job_id);
    EXPECT_EQ(done.snapshot.stage, JobStage::ready);
    // An unchanged call count proves that the importer did not run again.
    EXPECT_EQ(backend->call_count(), calls);
    EXPECT_TRUE(done.published);
    // The count of 4 comes from the planted package, as the importer never delivered an entry.
    EXPECT_EQ(done.snapshot.completed, 4u);
}

TEST_F(LibraryTest, AStagedPackageOfAnotherVersionEndsTheJob) {
    backend->set_scripts({failing_script(AppError::make(code::io_error, "worker"))});
    const auto failed = wait_finished(start_job());
    // The right dictionary but a wrong version: both ids have to agree with the job.
    stage_package(job_dir(failed.snapshot.job_id) / "package", 1, failed.snapshot.dictionary_id,
                  "another-version");
    // Sets the stage by hand and enqueues the job directly, so the runner itself meets the
    // package, without going through retry_job.
    edit_job(failed.snapshot.job_id, [](StoredJob& j) { j.snapshot.stage = JobStage::queued; });
    ASSERT_TRUE(service().enqueue_job(failed.snapshot.job_id));
    const auto done = wait_finished(failed.snapshot.job_id);
    EXPECT_EQ(done.snapshot.stage, JobStage::failed);
    // A package that does not match is an error that ends the job; it is neither published nor
    // quietly replaced by a new build.
    EXPECT_EQ(done.snapshot.error->code, code::dictionary_mismatch);
    EXPECT_EQ(done.snapshot.error->message, "Временный пакет не соответствует задаче");
}

TEST_F(LibraryTest, APublishedVersionGoesStraightToIndexing) {
    backend->set_scripts({failing_script(AppError::make(code::io_error, "worker"))});
    const auto failed = wait_finished(start_job());
    const auto& job = failed.snapshot;
    // The package lies where publishing would have put it, while the record still says it was not
    // published. The runner goes by what is on disk.
    stage_package(version_dir(failed), 3, job.dictionary_id, job.dictionary_version);
    edit_job(job.job_id, [](StoredJob& j) { j.snapshot.stage = JobStage::queued; });
    auto events = service().subscribe_events();
    ASSERT_TRUE(service().enqueue_job(job.job_id));
    const auto seen = drain_until_finished(events, job.job_id);
    // Nothing is prepared, built or verified again. "queued" is missing because the record was
    // edited before the subscription.
    const std::vector<JobStage> expected = {
        JobStage::indexing_headwords, JobStage::headwords_verified, JobStage::activating,
        JobStage::active_fts_pending, JobStage::indexing_fts,       JobStage::ready};
    EXPECT_EQ(stages_of(seen), expected);
    const auto done = service().load_job(job.job_id).value();
    EXPECT_FALSE(done.published);  // flags of skipped steps stay as stored
    EXPECT_TRUE(done.headwords_verified);
}

TEST_F(LibraryTest, AnActiveVersionGoesOnWithItsFullTextWithoutTheConflictTest) {
    const auto ready = import_ready(3);
    // As if the last run stopped after activation, and the dictionary's base had moved since.
    edit_job(ready.snapshot.job_id, [](StoredJob& j) {
        j.snapshot.stage = JobStage::queued;
        j.base_version = "something-else";
    });
    auto events = service().subscribe_events();
    ASSERT_TRUE(service().enqueue_job(ready.snapshot.job_id));
    const auto seen = drain_until_finished(events, ready.snapshot.job_id);
    // "activating" is absent: the version is already the active one, so the changed base version
    // is never compared. Were it compared, the job would fail as in the conflict test below. The
    // headword phase is passed again before the full text.
    const std::vector<JobStage> expected = {
        JobStage::indexing_headwords, JobStage::headwords_verified, JobStage::active_fts_pending,
        JobStage::indexing_fts, JobStage::ready};
    EXPECT_EQ(stages_of(seen), expected);
}

TEST_F(LibraryTest, AVersionActivatedByAnotherJobMeanwhileIsAConflict) {
    const auto first = import_ready(2, "one");
    const std::string dictionary = first.snapshot.dictionary_id;
    auto latch = std::make_shared<Latch>();
    // The script reports its arrival and waits, which keeps the job inside its build while the
    // other version is brought in.
    backend->set_scripts({latched_script(latch, entries_script(2, "two"))});
    const std::string job = start_job(dictionary);
    latch->wait_arrived();  // its base version is read; now another version becomes active
    auto package = stage_package(folder() / "packages" / dictionary / "other-version", 1,
                                 dictionary, "other-version");
    // Registering a version needs a job to name, so an otherwise empty record stands in for the
    // one that would have built it.
    StoredJob placeholder;
    placeholder.snapshot.job_id = "placeholder";
    ASSERT_TRUE(state().catalog->save_job("placeholder", placeholder.to_json_value()));
    ASSERT_TRUE(state().catalog->register_published_version("placeholder", package));
    // Released only after the other version is active, so the job is certain to find a base that
    // has changed.
    latch->open();
    const auto done = wait_finished(job);
    EXPECT_EQ(done.snapshot.stage, JobStage::failed);
    // The conflict shows up only at activation, after the job has published its own package. The
    // job fails and the other version stays active.
    EXPECT_EQ(done.snapshot.error->code, code::version_conflict);
    EXPECT_TRUE(fs::is_regular_file(version_dir(done) / "manifest.json"));  // published, inactive
    EXPECT_EQ(state().catalog->active_version(dictionary).value(), "other-version");
}

TEST_F(LibraryTest, AJobWithoutASourceFailsAfterPreparing) {
    backend->set_scripts({failing_script(AppError::make(code::io_error, "worker"))});
    const auto failed = wait_finished(start_job());
    // A folder with a stray file and no manifest is not a finished package: it must not be
    // published, and it is removed even though no build can follow.
    put_file(job_dir(failed.snapshot.job_id) / "package" / "half-written", "x");
    edit_job(failed.snapshot.job_id, [](StoredJob& j) {
        j.snapshot.stage = JobStage::queued;
        j.source.reset();
    });
    ASSERT_TRUE(service().enqueue_job(failed.snapshot.job_id));
    const auto done = wait_finished(failed.snapshot.job_id);
    EXPECT_EQ(done.snapshot.error->code, code::source_not_found);
    EXPECT_EQ(done.snapshot.error->message, "Для задачи не сохранён источник");
    EXPECT_FALSE(fs::exists(job_dir(failed.snapshot.job_id) / "package"));
}

TEST_F(LibraryTest, WhatAWorkerLeftInItsScratchFolderGoesWithASuccessfulRunOnly) {
    // As a worker would: a file in the scratch folder, then the run's outcome.
    const auto leaving = [this](ImportScript then) -> ImportScript {
        return [this, then](model::ImportSink& sink, const CancelToken& token) {
            fs::path scratch;
            {
                // The script runs on a job thread, so the list shared with the test is read under
                // the back-end's mutex. Its last item belongs to the run now under way.
                std::lock_guard lock(backend->mutex);
                scratch = backend->sources_seen.back().scratch_dir;
            }
            put_file(scratch / "left-over", "a worker's scratch");
            return then(sink, token);
        };
    };
    // One script per run, in order: the first fails, the retry succeeds. Both leave a file, so the
    // folder's absence at the end shows that it was removed after the second run and not only
    // before it.
    backend->set_scripts({leaving(failing_script(AppError::make(code::io_error, "worker"))),
                          leaving(entries_script(3))});
    const auto failed = wait_finished(start_job());
    ASSERT_EQ(failed.snapshot.stage, JobStage::failed);
    // A failed run keeps it (with the worker's stderr file) for the next build, which clears it.
    EXPECT_TRUE(fs::exists(job_dir(failed.snapshot.job_id) / "sources" / "left-over"));
    ASSERT_TRUE(service().retry_job(failed.snapshot.job_id));
    const auto ready = wait_finished(failed.snapshot.job_id);
    ASSERT_EQ(ready.snapshot.stage, JobStage::ready);
    EXPECT_FALSE(fs::exists(job_dir(failed.snapshot.job_id) / "sources"));
}

TEST_F(LibraryTest, WithDslImportOffAJobThatMustBuildFailsBeforePreparing) {
    backend->set_scripts({failing_script(AppError::make(code::io_error, "worker"))});
    const auto failed = wait_finished(start_job());
    close();
    auto opened = open(false);
    ASSERT_TRUE(opened);
    service_.emplace(std::move(*opened));
    edit_job(failed.snapshot.job_id, [](StoredJob& j) { j.snapshot.stage = JobStage::queued; });
    // The sequence is noted before the run, because the test below counts how many snapshots it
    // adds.
    const auto before = service().load_job(failed.snapshot.job_id).value();
    ASSERT_TRUE(service().enqueue_job(failed.snapshot.job_id));
    const auto done = wait_finished(failed.snapshot.job_id);
    // Refused up front: building would need the importer that this service was opened without.
    EXPECT_EQ(done.snapshot.error->code, code::capability_unavailable);
    EXPECT_EQ(done.snapshot.sequence, before.snapshot.sequence + 1);  // no "preparing" first
}

TEST_F(LibraryTest, CancellingInTheMiddleOfABuildEndsCancelled) {
    auto latch = std::make_shared<Latch>();
    backend->set_scripts(
        {[latch](model::ImportSink& sink, const CancelToken& t) -> Result<ImportSummary> {
            // 300 entries leave the last saved progress at 256; the 44 after it are known only to
            // the sink.
            for (std::size_t i = 0; i < 300; ++i) {
                if (auto r = sink.entry(make_entry(i)); !r) return std::unexpected(r.error());
            }
            latch->arrive();
            // The wait returns false when the token is cancelled, and the script passes that on as
            // an importer would.
            if (!latch->wait(t)) return std::unexpected(CancelToken::cancelled_error());
            return ImportSummary{300, 0, 0};
        }});
    const std::string job = start_job();
    latch->wait_arrived();
    ASSERT_TRUE(service().cancel_job(job));
    const auto done = wait_finished(job);
    EXPECT_EQ(done.snapshot.stage, JobStage::cancelled);
    EXPECT_EQ(done.snapshot.completed, 256u);  // the last saved progress stays
    // A cancelled build publishes nothing.
    EXPECT_FALSE(fs::exists(version_dir(done)));
}

TEST_F(LibraryTest, ShuttingDownDuringAJobEndsItCancelledBeforeTheThreadsAreJoined) {
    auto latch = std::make_shared<Latch>();
    backend->set_scripts({latched_script(latch, entries_script(1))});
    const std::string job = start_job();
    latch->wait_arrived();
    close();  // returns only once both threads have ended
    // Read through a newly opened service, so the outcome must have reached the disk. "cancelled"
    // shows that the job was ended before the close; one cut off by a crash comes back as
    // "interrupted".
    auto opened = open();
    ASSERT_TRUE(opened);
    const auto stored = opened->load_job(job).value();
    EXPECT_EQ(stored.snapshot.stage, JobStage::cancelled);
    EXPECT_EQ(stored.snapshot.error->code, code::cancelled);
}

TEST_F(LibraryTest, ADefectInsideAJobIsStoredAndTheThreadGoesOn) {
    // An exception instead of an error result: it must not get past the job thread, where it would
    // end the process.
    backend->set_scripts({[](model::ImportSink&, const CancelToken&) -> Result<ImportSummary> {
                              throw std::runtime_error("defect");
                          },
                          entries_script(1)});
    const auto broken = wait_finished(start_job());
    EXPECT_EQ(broken.snapshot.stage, JobStage::failed);
    EXPECT_EQ(broken.snapshot.error->code, code::internal_error);
    // The user sees a general message; the exception's own text, "defect", is not shown.
    EXPECT_EQ(broken.snapshot.error->message,
              "Внутренняя ошибка фоновой задачи; перезапустите приложение");
    // A second import reaching "ready" proves that the thread outlived the exception.
    EXPECT_EQ(wait_finished(start_job()).snapshot.stage, JobStage::ready);
}

TEST_F(LibraryTest, AJobWhoseTokenIsGoneIsSkipped) {
    backend->set_scripts({failing_script(AppError::make(code::io_error, "worker"))});
    const auto failed = wait_finished(start_job());
    auto latch = std::make_shared<Latch>();
    // The holder occupies the job thread, so the message enqueued below has to wait behind it and
    // the token can be erased before the message is read.
    backend->set_scripts({latched_script(latch, entries_script(1))});
    const std::string holder = start_job();
    latch->wait_arrived();
    // A run message whose token has gone while it waited.
    edit_job(failed.snapshot.job_id, [](StoredJob& j) { j.snapshot.stage = JobStage::queued; });
    const auto before = service().load_job(failed.snapshot.job_id).value();
    ASSERT_TRUE(service().enqueue_job(failed.snapshot.job_id));
    {
        std::lock_guard lock(state().job_tokens_lock);
        state().job_tokens.erase(failed.snapshot.job_id);
    }
    // Opened only after the token is gone; earlier, the runner might have taken up the job with
    // its token still in place.
    latch->open();
    wait_finished(holder);
    import_ready(1);  // the thread went past it
    // The whole snapshot is compared, its sequence included, so the skipped job was not saved even
    // once.
    EXPECT_EQ(service().load_job(failed.snapshot.job_id)->snapshot, before.snapshot);
}

TEST_F(LibraryTest, UnfinishedJobsPinTheModulesTheyStillNeed) {
    const auto ready = import_ready(1);
    backend->set_scripts({failing_script(AppError::make(code::io_error, "worker"))});
    const auto needs = wait_finished(start_job());
    const auto legacy = wait_finished(start_job());
    const auto unbound = wait_finished(start_job());
    const auto prepared = wait_finished(start_job());
    // The one job here that must pin its module: it has failed, but a retry would build again and
    // needs the same importer.
    edit_job(needs.snapshot.job_id, [](StoredJob& j) {
        j.import_binding = FakeImportBackend::module_binding("xq.test.needed");
    });
    // This job is finished and will not import again, so its module is free to go.
    edit_job(ready.snapshot.job_id, [](StoredJob& j) {
        j.import_binding = FakeImportBackend::module_binding("xq.test.ready");
    });
    // The built-in binding and a missing one name no module that could be pinned.
    edit_job(legacy.snapshot.job_id,
             [](StoredJob& j) { j.import_binding = legacy_builtin_binding(); });
    edit_job(unbound.snapshot.job_id, [](StoredJob& j) { j.import_binding.reset(); });
    edit_job(prepared.snapshot.job_id, [](StoredJob& j) {
        j.import_binding = FakeImportBackend::module_binding("xq.test.prepared");
    });
    // With a matching package already staged, a retry would publish it without calling the
    // importer, so this failed job no longer needs its module.
    stage_package(job_dir(prepared.snapshot.job_id) / "package", 1, prepared.snapshot.dictionary_id,
                  prepared.snapshot.dictionary_version);
    const auto pinned = service().job_pinned_modules().value();
    // Five jobs, one pin: the finished, built-in, unbound and already built ones add nothing.
    ASSERT_EQ(pinned.size(), 1u);
    EXPECT_EQ(pinned.begin()->id, "xq.test.needed");
}

}  // namespace
}  // namespace wordmere::library::testing
