// Import-source selections, starting imports, the job queue and the user's control of jobs:
// cancel, retry, clearing leftovers, diagnostics pages and the import report.

#include <unistd.h>

#include <algorithm>

#include "library_fixture.hpp"
#include "wordmere/storage/package_format.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"

namespace wordmere::library::testing {
namespace {

using records::JobKind;
using records::JobStage;

// Calls make_entry with the numbers 0 to n-1 and one shared stem, so entries of one list differ by
// number and lists differ by stem. With n of zero the list is empty.
std::vector<model::ImportedEntry> some_entries(std::size_t n, const std::string& stem) {
    std::vector<model::ImportedEntry> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(make_entry(i, stem));
    return out;
}

// Each case gets a scratch folder of its own, because registering takes the folder over by move
// even when it then refuses the files.
TEST_F(LibraryTest, ASelectionRefusesLinksAndMissingFilesAndDropsItsScratchFolder) {
    const fs::path real = write_source("real.dsl");
    const fs::path link = dir_.path() / "link.dsl";
    // The link points at a regular file that exists, so a refusal can come from its being a link
    // and not from a missing target.
    fs::create_symlink(real, link);
    struct Case {
        std::string name;
        fs::path main;
        std::vector<fs::path> attachments;
        std::string_view code;
    };
    const std::vector<Case> cases = {
        {"main is a link", link, {}, code::unsafe_resource_path},
        {"attachment is a link", real, {link}, code::unsafe_resource_path},
        {"main is missing", dir_.path() / "gone.dsl", {}, code::file_not_found},
        {"attachment is missing", real, {dir_.path() / "gone.ann"}, code::file_not_found},
    };
    for (const auto& c : cases) {
        auto scratch = service().create_source_staging_dir();
        ASSERT_TRUE(scratch);
        // The path is copied out here because *scratch is moved from further down, and the last
        // check of the loop still needs to know where the folder was.
        const fs::path scratch_path = scratch->path();
        // The expected side is resolved with canonical because paths compare by their text: a
        // temporary folder reached through a link would otherwise differ from the service's
        // answer.
        EXPECT_EQ(scratch_path.parent_path(), fs::canonical(folder() / "staging"));
        EXPECT_TRUE(scratch_path.filename().string().starts_with(".source-"));
        // The prefix ".source-" takes 8 characters, which leaves 6 for the part that differs
        // between folders: 8 + 6 = 14.
        EXPECT_EQ(scratch_path.filename().string().size(), 14u);
        StoredSource source;
        source.main = c.main;
        source.attachments = c.attachments;
        auto id = service().register_import_selection(source, std::move(*scratch), {});
        ASSERT_FALSE(id) << c.name;
        EXPECT_EQ(id.error().code, c.code) << c.name;
        // The wording is checked for the two link cases alone; the two missing-file cases are held
        // to their code.
        if (c.code == code::unsafe_resource_path) {
            EXPECT_EQ(id.error().message, "Выберите обычный файл или каталог");
        }
        // The caller gave the folder away before the refusal, so nobody but the service is left to
        // remove it.
        EXPECT_FALSE(fs::exists(scratch_path)) << c.name;
    }
    EXPECT_TRUE(state().source_selections.empty());
}

TEST_F(LibraryTest, StartingAnImportStoresQueuesAndConsumesTheSelection) {
    // The first job holds the jobs thread, so the second stays queued where the test can see it.
    auto latch = std::make_shared<Latch>();
    backend->set_scripts({latched_script(latch, entries_script(1)), entries_script(3)});
    const std::string first = start_job();
    latch->wait_arrived();

    // A scratch folder holding the main file, named through a detour that canonical form drops.
    auto scratch = service().create_source_staging_dir();
    ASSERT_TRUE(scratch);
    const fs::path scratch_path = scratch->path();
    put_file(scratch_path / "dict" / "main.dsl", "text");
    StoredSource source;
    // The path goes into dict, out again and back in. The stored job must name the plain form,
    // input/dict/main.dsl, which is compared further down.
    source.main = scratch_path / "dict" / ".." / "dict" / "main.dsl";
    const fs::path outside = write_source("outside.ann");
    source.attachments = {outside};
    const std::string digest = storage::file_sha256_hex(scratch_path / "dict" / "main.dsl").value();
    // The fingerprint names the file by the same detour path and gives its digest and its size, 4
    // bytes for "text". Starting the import has to rewrite this path too, along with source.main.
    auto selection = service().register_import_selection(source, std::move(*scratch),
                                                         {{source.main, digest, 4}});
    ASSERT_TRUE(selection) << selection.error().to_text();
    auto twin = service().register_import_selection_default(source);
    ASSERT_TRUE(twin);
    EXPECT_NE(*selection, *twin);  // the same files twice: two selections

    // Subscribing before the start means the event for the first save cannot slip past.
    auto events = service().subscribe_events();
    auto job_id = service().start_import(request(*selection), backend->binding);
    ASSERT_TRUE(job_id) << job_id.error().to_text();
    EXPECT_EQ(job_id->size(), 36u);
    // A UUID in text form has groups of 8-4-4-4-12 characters. The third group starts at index 8 +
    // 1 + 4 + 1 = 14, and its first digit is the version.
    EXPECT_EQ((*job_id)[14], '4');  // a version-4 UUID

    auto job = service().load_job(*job_id).value();
    EXPECT_EQ(job.snapshot.stage, JobStage::queued);
    EXPECT_EQ(job.snapshot.sequence, 1u);
    EXPECT_EQ(job.snapshot.kind, JobKind::import);
    EXPECT_EQ(job.snapshot.dictionary_id.size(), 36u);
    // The request names no dictionary to update, so there is no earlier version to build on, and
    // the dictionary id checked above is a newly made one.
    EXPECT_FALSE(job.base_version);
    const fs::path input = job_dir(*job_id) / "input";
    // A file inside the scratch folder moves with it into the job's input folder and keeps its
    // place below it. The attachment lies elsewhere, so it stays where it is and just has its path
    // resolved.
    EXPECT_EQ(job.source->main, input / "dict" / "main.dsl");
    EXPECT_EQ(job.source->attachments, std::vector<fs::path>{fs::canonical(outside)});
    // The job's own scratch folder is "sources", a sibling of "input", so the staged originals and
    // the working files do not mix.
    EXPECT_EQ(job.source->scratch_dir, job_dir(*job_id) / "sources");
    ASSERT_EQ(job.sources.size(), 1u);
    EXPECT_EQ(job.sources[0].path, input / "dict" / "main.dsl");
    EXPECT_TRUE(fs::is_regular_file(input / "dict" / "main.dsl"));
    EXPECT_FALSE(fs::exists(scratch_path));
    EXPECT_EQ(events.try_recv()->sequence, 1u);  // published as stored
    {
        // The token map is shared with other threads under this mutex, so the test takes it as
        // well before looking.
        std::lock_guard lock(state().job_tokens_lock);
        EXPECT_TRUE(state().job_tokens.contains(*job_id));
    }

    // The first start spent the selection, so its id now counts as expired. The twin, registered
    // for the same files, still starts, because a selection is spent by id and not by what it
    // points to.
    auto again = service().start_import(request(*selection), backend->binding);
    EXPECT_EQ(again.error().code, code::source_selection_expired);
    EXPECT_EQ(again.error().message, "Выберите исходные файлы повторно");
    EXPECT_TRUE(service().start_import(request(*twin), backend->binding));

    latch->open();
    EXPECT_EQ(wait_finished(first).snapshot.stage, JobStage::ready);
    EXPECT_EQ(wait_finished(*job_id).snapshot.stage, JobStage::ready);
    // A ready job's staged sources go, right after its last save.
    EXPECT_TRUE(eventually([&] { return !fs::exists(input); }));
}

// One selection id goes through the first three cases and the back end's refusal, and the last
// start still succeeds with it. That would fail with an expired selection if one of those refusals
// had consumed it.
TEST_F(LibraryTest, AStartIsRefusedInItsOrderAndEarlyRefusalsKeepTheSelection) {
    const std::string selection = select(write_source("a.dsl"));
    struct Case {
        std::string name;
        records::ImportRequest request;
        std::string_view code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"api version", {2, selection, std::nullopt, {}}, code::unsupported_api_version, ""},
        {"target not an id", request(selection, "a/b"), code::invalid_identifier, ""},
        {"target missing", request(selection, "no-such-dictionary"), code::dictionary_not_found,
         "Словарь для обновления не найден"},
        {"unknown selection", request("nope"), code::source_selection_expired, ""},
    };
    for (const auto& c : cases) {
        auto r = service().start_import(c.request, backend->binding);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        // An empty message in the table means that the wording is left open and the code alone is
        // checked.
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message, c.message) << c.name;
        }
    }
    // From here the fake back end turns the binding down, which puts the refusal after the
    // request's own fields but still before a job is stored.
    backend->check_failure = AppError::make(code::module_version_unavailable, "pinned");
    EXPECT_EQ(service().start_import(request(selection), backend->binding).error().code,
              code::module_version_unavailable);
    backend->check_failure.reset();
    // Five refusals have gone by, four from the table and one from the back end, and none may
    // leave a job record behind.
    EXPECT_TRUE(service().list_jobs_page(std::nullopt, 10)->empty());  // nothing stored
    EXPECT_TRUE(service().start_import(request(selection), backend->binding));
}

TEST_F(LibraryTest, TheStandByBackEndAnswersAsItsTableSays) {
    UnavailableImportBackend standby;
    const ImportBinding module = FakeImportBackend::module_binding();
    const ImportBinding legacy = legacy_builtin_binding();
    StoredSource source;
    ImportOptions options;
    CancelToken token;
    // run_import takes a sink by reference, so one has to exist even though the stand-by back end
    // refuses before it matters. These three methods accept what they get and drop it.
    struct NullSink final : model::ImportSink {
        Result<void> entry(model::ImportedEntry) override { return {}; }
        Result<void> metadata(model::DictionaryMetadata) override { return {}; }
        Result<void> resource(std::string, std::filesystem::path) override { return {}; }
    } sink;
    EXPECT_TRUE(standby.source_filters("import.dsl")->empty());
    EXPECT_FALSE(*standby.inspect_archive(module, source, options, token));
    struct Case {
        std::string name;
        AppError error;
        std::string_view code;
        std::string message;
    };
    // The calls are made while the table is built, and each row keeps the error it got. The two
    // run rows use the same source and options, so the binding alone decides between the legacy
    // and the module answer.
    const std::vector<Case> cases = {
        {"resolve", standby.resolve_importer("import.dsl").error(), code::capability_unavailable,
         "Установите совместимый модуль импорта"},
        {"check", standby.check_binding(module).error(), code::module_version_unavailable,
         "Закреплённая версия импортёра недоступна"},
        {"run legacy", standby.run_import(legacy, source, options, sink, token).error(),
         code::legacy_importer_unavailable,
         "Для legacy-задачи нужна точная реализация 0.1.0; создайте новую задачу с выбранным "
         "модулем"},
        {"run module", standby.run_import(module, source, options, sink, token).error(),
         code::module_version_unavailable, "Закреплённый worker недоступен"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code, c.code) << c.name;
        EXPECT_EQ(c.error.message, c.message) << c.name;
    }
    // std::get throws when the variant holds another alternative, so this line also checks that
    // the legacy binding is of the built-in kind.
    const auto& l = std::get<LegacyBuiltinBinding>(legacy);
    EXPECT_EQ(l.capability_id, "builtin.import.dsl");
    EXPECT_EQ(l.capability_version, "0.1.0");
    EXPECT_EQ(l.import_contract, 1u);
}

// This test opens a service of its own so that the stand-by back end answers in place of the
// fixture's fake one.
TEST_F(LibraryTest, WithTheStandByBackEndTheImportCommandLeavesTheSelectionRegistered) {
    auto opened =
        LibraryService::open(lock_profile(folder()), true,
                             std::make_shared<UnavailableImportBackend>(), quick_options());
    ASSERT_TRUE(opened);
    StoredSource source;
    source.main = write_source("a.dsl");
    const std::string selection = opened->register_import_selection_default(source).value();
    // The command carries no binding, so the service has to ask the back end for an importer first
    // and passes on the refusal of resolve_importer. The start below brings a pinned binding and
    // meets check_binding instead, hence the different code.
    auto r = opened->start_import_command(request(selection));
    EXPECT_EQ(r.error().code, code::capability_unavailable);
    EXPECT_EQ(r.error().message, "Установите совместимый модуль импорта");
    auto pinned = opened->start_import(request(selection), FakeImportBackend::module_binding());
    EXPECT_EQ(pinned.error().code, code::module_version_unavailable);
    EXPECT_EQ(opened->state().source_selections.count(selection), 1u);
    // Claiming hands a selection over without starting a job, yet it checks the binding as well,
    // and a refused claim leaves the selection in the table just as a refused start does.
    auto claim = opened->claim_source_selection(selection, FakeImportBackend::module_binding(), {});
    EXPECT_EQ(claim.error().code, code::module_version_unavailable);
    EXPECT_EQ(opened->state().source_selections.count(selection), 1u);
    EXPECT_EQ(opened->create_source_staging_dir().value().path().parent_path(),
              fs::canonical(folder() / "staging"));
}

TEST_F(LibraryTest, WithDslImportSwitchedOffOnlyTheMdxImporterPasses) {
    auto opened = open(false);
    ASSERT_TRUE(opened);
    service_.emplace(std::move(*opened));
    const ImportBinding mdx = FakeImportBackend::module_binding("xq.fenowl.import.mdx");
    // This id begins with the whole of the permitted one, so it gets through if the ids are
    // compared by prefix and is refused if they are compared in full.
    const ImportBinding near = FakeImportBackend::module_binding("xq.fenowl.import.mdx2");
    for (const ImportBinding& refused : {near, legacy_builtin_binding()}) {
        const std::string selection = select(write_source("x.dsl"));
        auto start = service().start_import(request(selection), refused);
        EXPECT_EQ(start.error().code, code::capability_unavailable);
        EXPECT_EQ(start.error().message, "Импорт DSL отключён");
        auto claim = service().claim_source_selection(selection, refused, {});
        EXPECT_EQ(claim.error().code, code::capability_unavailable);
    }
    const std::string selection = select(write_source("y.mdx"));
    auto claim = service().claim_source_selection(selection, mdx, {});
    ASSERT_TRUE(claim) << claim.error().to_text();
    EXPECT_TRUE(claim->work_dir.path().filename().string().starts_with(".source-"));
    // A successful claim spends the selection like a start does, so asking again with the same id
    // finds nothing.
    EXPECT_EQ(service().claim_source_selection(selection, mdx, {}).error().code,
              code::source_selection_expired);
    // The path is copied before the claim is moved into an object that lives for one short block.
    // When that object is destroyed, the work folder it owns must go with it.
    const fs::path work = claim->work_dir.path();
    { auto gone = std::move(*claim); }
    EXPECT_FALSE(fs::exists(work));

    // A claim is not the whole way through: this runs a job to its end with the switch still off,
    // to show that no later step refuses the permitted importer.
    backend->set_scripts({entries_script(2)});
    auto job = service().start_import(request(select(write_source("z.mdx"))), mdx);
    ASSERT_TRUE(job) << job.error().to_text();
    EXPECT_EQ(wait_finished(*job).snapshot.stage, JobStage::ready);
}

TEST_F(LibraryTest, DiscardingASelectionRemovesItsScratchFolderAndAnUnknownIdIsNothing) {
    auto scratch = service().create_source_staging_dir();
    ASSERT_TRUE(scratch);
    const fs::path path = scratch->path();
    put_file(path / "a.dsl", "x");
    StoredSource source;
    source.main = path / "a.dsl";
    const std::string id =
        service().register_import_selection(source, std::move(*scratch), {}).value();
    // Registering leaves the scratch folder in place, since the selected file lives in it. From
    // here the service is responsible for it until the selection is used or discarded.
    EXPECT_TRUE(fs::exists(path));
    // The unknown id comes first on purpose of order: it must neither fail nor touch the selection
    // that is registered, which the next call then removes.
    service().discard_source_selection("not-registered");
    service().discard_source_selection(id);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(service().start_import(request(id), backend->binding).error().code,
              code::source_selection_expired);
}

TEST_F(LibraryTest, AFullQueueStoresTheJobFailedAndTheQueueRunsOn) {
    auto latch = std::make_shared<Latch>();
    backend->set_scripts({latched_script(latch, entries_script(1)), entries_script(1)});
    const std::string running = start_job();
    latch->wait_arrived();  // the jobs thread holds it: all 32 places are free

    std::vector<std::string> waiting;
    // These 32 jobs fill the queue exactly. The running job has already left it, so it takes no
    // place, and the next start is the first one too many.
    for (int i = 0; i < 32; ++i)
        waiting.push_back(start_job());
    const std::string selection = select(write_source("over.dsl"));
    auto over = service().start_import(request(selection), backend->binding);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, code::queue_full);
    EXPECT_EQ(over.error().message, "Очередь задач заполнена");
    auto rows = service().list_jobs_page(std::nullopt, 100).value();
    // One running, 32 waiting and one refused make 34 records: the refused start is still stored,
    // so the user can see it and retry it.
    ASSERT_EQ(rows.size(), 34u);
    auto failed = std::find_if(rows.begin(), rows.end(),
                               [](const JobSnapshot& s) { return s.stage == JobStage::failed; });
    ASSERT_NE(failed, rows.end());
    // The first save stored the job as queued with sequence 1, and the second recorded the
    // failure, which makes 2.
    EXPECT_EQ(failed->sequence, 2u);
    EXPECT_EQ(failed->error->code, code::queue_full);
    EXPECT_EQ(failed->error->job_id, failed->job_id);
    {
        std::lock_guard lock(state().job_tokens_lock);
        EXPECT_FALSE(state().job_tokens.contains(failed->job_id));
        // The running job and the 32 waiting ones keep a cancel token, 1 + 32 = 33. The refused
        // job has nothing left to cancel, so its token must be gone.
        EXPECT_EQ(state().job_tokens.size(), 33u);
    }
    // The queue is still full at this moment, so the answer job_running rather than queue_full
    // shows that a duplicate is recognised before room is looked for.
    auto twice = service().enqueue_job(waiting.front());
    EXPECT_EQ(twice.error().code, code::job_running);
    EXPECT_EQ(twice.error().message, "Задача уже находится в очереди");
    // Refusing the duplicate must not write to the record: the waiting job still has the sequence
    // of its first save.
    EXPECT_EQ(service().load_job(waiting.front())->snapshot.sequence, 1u);

    // Cancelling the waiting ones ends them without running them.
    for (const auto& id : waiting) {
        auto cancelled = service().cancel_job(id);
        ASSERT_TRUE(cancelled);
        // Cancelling a waiting job sets the flag and saves once more, 1 to 2, but leaves the stage
        // at queued. The jobs thread moves it to cancelled when its turn comes, which is why the
        // latch has to open before the final stage can be read.
        EXPECT_TRUE(cancelled->cancel_requested);
        EXPECT_EQ(cancelled->stage, JobStage::queued);
        EXPECT_EQ(cancelled->sequence, 2u);
    }
    latch->open();
    EXPECT_EQ(wait_finished(running).snapshot.stage, JobStage::ready);
    for (const auto& id : waiting) {
        const auto job = wait_finished(id);
        EXPECT_EQ(job.snapshot.stage, JobStage::cancelled);
        EXPECT_EQ(job.snapshot.error->code, code::cancelled);
        EXPECT_EQ(job.snapshot.error->message, "Операция отменена");
        EXPECT_EQ(job.snapshot.error->job_id, id);
    }
    // The one call is the latched job. The 32 cancelled jobs went through the queue without
    // reaching the back end.
    EXPECT_EQ(backend->call_count(), 1);
    // With room again, the refused job can be retried.
    backend->set_scripts({entries_script(1)});
    ASSERT_TRUE(service().retry_job(failed->job_id));
    EXPECT_EQ(wait_finished(failed->job_id).snapshot.stage, JobStage::ready);
}

TEST_F(LibraryTest, CancellingAFinishedJobChangesNothingAndARunningOneEndsCancelled) {
    const auto ready = import_ready(3);
    auto events = service().subscribe_events();
    auto same = service().cancel_job(ready.snapshot.job_id);
    ASSERT_TRUE(same);
    // The whole snapshot is compared, sequence and cancel flag included, so even a save that
    // changed nothing else would show.
    EXPECT_EQ(*same, ready.snapshot);
    // Only the import's own final event may come (it is published just after its record is
    // saved, so it can reach a subscriber made once the record reads as ready).
    while (auto e = events.try_recv())
        EXPECT_EQ(*e, ready.snapshot);

    auto latch = std::make_shared<Latch>();
    // The latch is not opened in this test, so the cancel itself has to end the script's wait.
    backend->set_scripts({latched_script(latch, entries_script(600))});
    const std::string job = start_job();
    latch->wait_arrived();
    ASSERT_TRUE(service().cancel_job(job));
    const auto ended = wait_finished(job);
    EXPECT_EQ(ended.snapshot.stage, JobStage::cancelled);
    EXPECT_TRUE(ended.snapshot.cancel_requested);
    EXPECT_EQ(ended.snapshot.error->code, code::cancelled);
    // The job was to create a new dictionary, so after the cancel no package folder may remain
    // under its id.
    EXPECT_FALSE(fs::exists(folder() / "packages" / ended.snapshot.dictionary_id));
    EXPECT_EQ(service().cancel_job("no-such").error().code, code::job_not_found);
}

TEST_F(LibraryTest, TheJobRunHoldIsRefusedWhileAJobRunsAndKeepsTheNextOneWaiting) {
    EXPECT_EQ(service().profile_folder(), folder());
    auto latch = std::make_shared<Latch>();
    backend->set_scripts({latched_script(latch, entries_script(2))});
    const std::string running = start_job();
    latch->wait_arrived();
    // A hold and a running job exclude each other. The call answers at once instead of waiting, or
    // the test would hang here with the latch still closed.
    EXPECT_FALSE(service().try_hold_job_runs());
    latch->open();
    ASSERT_EQ(wait_finished(running).snapshot.stage, JobStage::ready);

    std::string queued;
    {
        // The record reads as ready slightly before the run is over, so the hold is polled for.
        // Each hold taken by the poll is a temporary and is released at once; the second call
        // takes the one that is kept for this block.
        auto hold = eventually([&] { return service().try_hold_job_runs().has_value(); })
                        ? service().try_hold_job_runs()
                        : std::nullopt;
        ASSERT_TRUE(hold);
        queued = start_job();
        // Leaves the jobs thread time to pick the job up, so that a hold without effect would show
        // as a stage other than queued.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(service().load_job(queued)->snapshot.stage, JobStage::queued);
        auto jobs = service().load_all_stored_jobs();
        ASSERT_TRUE(jobs);
        std::vector<std::string> ids;
        for (const auto& j : *jobs)
            ids.push_back(j.snapshot.job_id);
        std::vector<std::string> expected{running, queued};
        // Job ids are random, so the order of creation says nothing; the stored jobs are expected
        // in order of their ids.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected);
    }
    // The hold ended with the block above, and that alone must let the waiting job run.
    EXPECT_EQ(wait_finished(queued).snapshot.stage, JobStage::ready);

    // The row is valid JSON but an array instead of a job object. One such row makes the whole
    // load fail; it is not skipped.
    ASSERT_TRUE(state().catalog->save_job("broken", nlohmann::json::array({1, 2})));
    EXPECT_EQ(service().load_all_stored_jobs().error().code, code::invalid_data);
}

TEST_F(LibraryTest, RetryIsRefusedAsItsTableSays) {
    // A dictionary imported, then updated by a second job: the first job's version is superseded.
    const auto first = import_ready(2, "one");
    const std::string dictionary = first.snapshot.dictionary_id;
    import_ready(2, "two", dictionary);
    const std::string superseded = first.snapshot.job_id;
    // The stage is changed to failed because a job that reads as ready is refused earlier, as
    // already finished, and would not reach the check for a superseded version.
    edit_job(superseded, [](StoredJob& j) { j.snapshot.stage = JobStage::failed; });

    // An update whose dictionary has gone meanwhile.
    backend->set_scripts({failing_script(AppError::make(code::io_error, "worker"))});
    const auto orphan = wait_finished(start_job(dictionary));
    // The record is pointed at an id that no dictionary has. The real dictionary stays, because
    // the cases below still update it.
    edit_job(orphan.snapshot.job_id,
             [](StoredJob& j) { j.snapshot.dictionary_id = "removed-dictionary"; });

    // A failed update with a prepared package, while another job moved the dictionary on.
    const auto stale = wait_finished(start_job(dictionary));
    ASSERT_EQ(stale.snapshot.stage, JobStage::failed);
    // The order matters: this update has to land after the stale job was started, so that the
    // version the job was based on is no longer the current one.
    import_ready(1, "three", dictionary);
    fs::remove_all(job_dir(stale.snapshot.job_id) / "package");  // what the failed build left
    fs::create_directories(job_dir(stale.snapshot.job_id));
    // The package carries the dictionary id and the version from the stale job's own record, so it
    // counts as that job's prepared work and the conflict is what stops the retry.
    storage::testing::write_package(job_dir(stale.snapshot.job_id) / "package",
                                    some_entries(2, "stale"), {}, dictionary,
                                    stale.snapshot.dictionary_version);

    const std::string ready = import_ready(1, "four").snapshot.job_id;

    // A running job: the jobs thread holds it while the refusals are asked.
    auto latch = std::make_shared<Latch>();
    backend->set_scripts({latched_script(latch, entries_script(1))});
    const std::string active = start_job();
    latch->wait_arrived();

    struct Case {
        std::string name;
        std::string job_id;
        std::string_view code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"active", active, code::job_running, "Задача ещё выполняется"},
        {"ready", ready, code::job_not_retryable, "Задача уже завершена"},
        {"superseded", superseded, code::version_superseded,
         "Словарь уже обновлён другой задачей; повтор старой версии не выполняется"},
        {"dictionary removed", orphan.snapshot.job_id, code::dictionary_not_found,
         "Словарь для обновления удалён"},
        {"moved on after its package was made", stale.snapshot.job_id, code::version_conflict,
         "После подготовки пакета словарь изменился; выполните новый импорт"},
        {"not an id", "a b", code::invalid_identifier, ""},
        {"unknown", "no-such-job", code::job_not_found, "Задача не найдена"},
    };
    for (const auto& c : cases) {
        // Loading also fails for the malformed and the unknown id, so those two rows have no
        // earlier snapshot to compare. For the others a refusal must leave the record exactly as
        // it was.
        const auto before = service().load_job(c.job_id);
        auto r = service().retry_job(c.job_id);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message, c.message) << c.name;
        }
        if (before) {
            EXPECT_EQ(service().load_job(c.job_id)->snapshot, before->snapshot) << c.name;
        }
    }
    latch->open();
    EXPECT_EQ(wait_finished(active).snapshot.stage, JobStage::ready);
}

TEST_F(LibraryTest, RetryComparesTheSourcesAndRunsTheJobAgain) {
    const fs::path file = write_source("fingerprinted.dsl", "original bytes");
    StoredSource source;
    source.main = file;
    const std::string digest = storage::file_sha256_hex(file).value();
    // The file is registered without a scratch folder, so the job reads it in place and the test
    // can change it later. Its fingerprint holds the size of "original bytes", 8 + 1 + 5 = 14.
    const std::string selection =
        service().register_import_selection(source, std::nullopt, {{file, digest, 14}}).value();
    // The first script fails the first run and the second one serves the retry. Refused retries in
    // between must not start a run, or they would use that script up.
    backend->set_scripts(
        {failing_script(AppError::make(code::io_error, "worker")), entries_script(2)});
    const std::string job = service().start_import(request(selection), backend->binding).value();
    const auto failed = wait_finished(job);
    ASSERT_EQ(failed.snapshot.stage, JobStage::failed);

    // With the size equal, nothing but the digest can tell the two contents apart.
    put_file(file, "Original bytes");  // one byte changed, the size kept
    auto changed = service().retry_job(job);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().code, code::source_changed);
    EXPECT_EQ(changed.error().message, "Исходные файлы изменились; выберите их повторно");
    // Unlike the refusals in the table test, this one is saved: the stage stays failed, the new
    // error replaces the worker's, and the sequence rises by one.
    auto stored = service().load_job(job).value();
    EXPECT_EQ(stored.snapshot.stage, JobStage::failed);
    EXPECT_EQ(stored.snapshot.error->code, code::source_changed);
    EXPECT_EQ(stored.snapshot.sequence, failed.snapshot.sequence + 1);

    // A refused binding is answered before the sources are read.
    put_file(file, "original bytes");
    backend->check_failure = AppError::make(code::legacy_importer_unavailable, "legacy");
    EXPECT_EQ(service().retry_job(job).error().code, code::legacy_importer_unavailable);
    backend->check_failure.reset();

    // A retry keeps the job's id and record instead of making a new job. The earlier
    // source_changed refusal is not final: once the bytes match again, the job may run.
    ASSERT_EQ(service().retry_job(job).value(), job);
    const auto again = wait_finished(job);
    EXPECT_EQ(again.snapshot.stage, JobStage::ready);
    // The retry has to clear the old error, or the finished job would still show why an earlier
    // run failed.
    EXPECT_FALSE(again.snapshot.error);
    EXPECT_FALSE(again.snapshot.cancel_requested);
}

// A source kept without a digest is its staged copy; after a clean-up took it, a retry has
// nothing to read and says so.
TEST_F(LibraryTest, RetryAfterTheCleanUpTookTheStagedSourceAsksForTheFiles) {
    auto staged = service().create_source_staging_dir();
    ASSERT_TRUE(staged);
    put_file(staged->path() / "plain.dsl", "w\n\tx\n");
    StoredSource source;
    source.main = staged->path() / "plain.dsl";
    // The empty fingerprint list is the point here: with no digest to compare, the retry depends
    // on the file being there at all.
    const std::string selection =
        service().register_import_selection(source, std::move(*staged), {}).value();
    backend->set_scripts({failing_script(AppError::make(code::io_error, "worker"))});
    const std::string job = service().start_import(request(selection), backend->binding).value();
    const auto failed = wait_finished(job);
    ASSERT_EQ(failed.snapshot.stage, JobStage::failed);
    ASSERT_TRUE(failed.source);
    // A failed job keeps its staged files so that it can be retried, while a ready job loses them.
    // The clean-up below then takes them away.
    EXPECT_TRUE(fs::exists(failed.source->main));
    ASSERT_TRUE(service().cleanup());
    EXPECT_FALSE(fs::exists(failed.source->main));
    auto retried = service().retry_job(job);
    ASSERT_FALSE(retried);
    EXPECT_EQ(retried.error().code, code::source_changed);
    EXPECT_EQ(service().load_job(job)->snapshot.error->code, code::source_changed);
}

TEST_F(LibraryTest, RetryingACancelledRebuildQueuesItAgain) {
    auto job = service().start_rebuild_search().value();
    wait_finished(job);
    // The rebuild has run to its end and the record is then edited to look cancelled, so the test
    // does not depend on a cancel arriving in time. Stage, flag and error are set together, as a
    // cancelled job has them.
    edit_job(job, [](StoredJob& j) {
        j.snapshot.stage = JobStage::cancelled;
        j.snapshot.cancel_requested = true;
        j.snapshot.error = CancelToken::cancelled_error();
    });
    ASSERT_EQ(service().retry_job(job).value(), job);
    const auto done = wait_finished(job);
    EXPECT_EQ(done.snapshot.stage, JobStage::ready);
    EXPECT_FALSE(done.snapshot.error);
    EXPECT_FALSE(done.snapshot.cancel_requested);
}

TEST_F(LibraryTest, ClearingLeftoversRemovesOnlyWhatNoCatalogRowNeeds) {
    // An interrupted import whose version was never registered: both folders go.
    backend->set_scripts({failing_script(AppError::make(code::io_error, "worker"))});
    const auto broken = wait_finished(start_job());
    const std::string broken_id = broken.snapshot.job_id;
    // These two files make sure that both the job folder and the version folder exist, whatever
    // the failed run left, so their absence later means that they were removed.
    put_file(job_dir(broken_id) / "input" / "a.dsl", "x");
    put_file(version_dir(broken) / "stray", "x");
    edit_job(broken_id, [](StoredJob& j) {
        j.snapshot.stage = JobStage::interrupted;
        // The three flags claim finished work. Once the package is deleted they would be untrue,
        // so clearing has to reset them together with the files.
        j.package_verified = j.published = j.headwords_verified = true;
    });
    auto cleared = service().clear_job_artifacts(broken_id);
    ASSERT_TRUE(cleared) << cleared.error().to_text();
    // With its files gone the interrupted job cannot be taken up where it stopped, so its stage
    // moves on to cancelled.
    EXPECT_EQ(cleared->stage, JobStage::cancelled);
    EXPECT_FALSE(fs::exists(job_dir(broken_id)));
    EXPECT_FALSE(fs::exists(version_dir(broken)));
    auto record = service().load_job(broken_id).value();
    EXPECT_FALSE(record.package_verified || record.published || record.headwords_verified);

    // A ready import keeps its registered package and its flags.
    const auto ready = import_ready(2);
    put_file(job_dir(ready.snapshot.job_id) / "sources" / "x", "x");
    auto kept = service().clear_job_artifacts(ready.snapshot.job_id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->stage, JobStage::ready);
    // Clearing a ready job saves its record once, which raises the sequence, but its stage and
    // flags stay.
    EXPECT_EQ(kept->sequence, ready.snapshot.sequence + 1);
    EXPECT_FALSE(fs::exists(job_dir(ready.snapshot.job_id)));
    EXPECT_TRUE(fs::exists(version_dir(ready) / "manifest.json"));
    EXPECT_TRUE(service().load_job(ready.snapshot.job_id)->published);

    // A rebuild's record is answered as it was.
    const std::string rebuild = service().start_rebuild_search().value();
    const auto rebuilt = wait_finished(rebuild);
    // The whole snapshot is equal, sequence included, so nothing was saved for a rebuild.
    EXPECT_EQ(service().clear_job_artifacts(rebuild).value(), rebuilt.snapshot);

    // A job still queued (its stage says so) is refused.
    edit_job(broken_id, [](StoredJob& j) { j.snapshot.stage = JobStage::queued; });
    auto refused = service().clear_job_artifacts(broken_id);
    EXPECT_EQ(refused.error().code, code::job_running);
    EXPECT_EQ(refused.error().message, "Сначала остановите задачу");
}

TEST_F(LibraryTest, DiagnosticsPagesComeFromStoredRowsOrFromTheRecord) {
    // Stored rows: 120 diagnostics of an import.
    backend->set_scripts({[](model::ImportSink& sink,
                             const CancelToken& t) -> Result<ImportSummary> {
        for (int i = 0; i < 120; ++i) {
            if (auto r =
                    sink.diagnostic({"odd_" + std::to_string(i), "m", std::nullopt, std::nullopt});
                !r)
                return std::unexpected(r.error());
        }
        return entries_script(1)(sink, t);
    }});
    const std::string with_rows = wait_finished(start_job()).snapshot.job_id;
    struct Case {
        std::uint64_t offset;
        std::uint32_t limit;
        std::size_t items;
        std::optional<std::uint64_t> next;
    };
    // Limits are brought into the range 1 to 50: 0 gives one item and 500 gives 50. The next
    // offset is offset plus items while rows remain, so 50 + 50 = 100; from 100 just 20 of the 120
    // are left and there is no next. An offset at or past the end gives an empty page, not an
    // error.
    for (const Case& c : std::vector<Case>{{0, 0, 1, 1},
                                           {0, 500, 50, 50},
                                           {50, 50, 50, 100},
                                           {100, 50, 20, std::nullopt},
                                           {120, 5, 0, std::nullopt},
                                           {999, 5, 0, std::nullopt}}) {
        auto page = service().job_diagnostics_page(with_rows, c.offset, c.limit).value();
        EXPECT_EQ(page.items.size(), c.items) << c.offset << "/" << c.limit;
        EXPECT_EQ(page.next_offset, c.next) << c.offset << "/" << c.limit;
        if (!page.items.empty()) {
            // Rows come back in the order they were reported, so the first item of a page carries
            // the number of its offset.
            EXPECT_EQ(page.items.front().code, "odd_" + std::to_string(c.offset));
        }
    }

    // No rows: the record's own list without the two hidden codes.
    const std::string bare = service().start_rebuild_search().value();
    wait_finished(bare);
    edit_job(bare, [](StoredJob& j) {
        for (const char* c : {"a", "repaired_markup", "b", "missing_abbreviations_file", "c"})
            j.snapshot.diagnostics.push_back({c, "m", std::nullopt, std::nullopt});
    });
    // Offsets count what is left after hiding: a, b, c. Offset 1 is therefore "b" and not the
    // hidden second entry, the next offset is 2, and offset 3 is already past the end.
    auto page = service().job_diagnostics_page(bare, 1, 1).value();
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].code, "b");
    EXPECT_EQ(page.next_offset, 2u);
    EXPECT_TRUE(service().job_diagnostics_page(bare, 3, 10)->items.empty());
    EXPECT_EQ(service().job_diagnostics_page("no-such", 0, 1).error().code, code::job_not_found);
}

TEST_F(LibraryTest, TheImportReportCountsWarningsAndOmittedOnes) {
    const auto ready = import_ready(2);
    const auto& id = ready.snapshot.dictionary_id;
    const auto& version = ready.snapshot.dictionary_version;
    // The star opens the result and the negation tests the optional inside it: a version without a
    // report is a successful empty answer, not an error.
    EXPECT_FALSE(*service().dictionary_import_report(id, "other-version"));

    // From the record's list: 3 shown of 5 kept, 9 counted.
    edit_job(ready.snapshot.job_id, [](StoredJob& j) {
        for (const char* c : {"a", "repaired_markup", "b", "missing_abbreviations_file", "c"})
            j.snapshot.diagnostics.push_back({c, "m", std::nullopt, std::nullopt});
        j.snapshot.diagnostic_count = 9;
    });
    auto report = service().dictionary_import_report(id, version).value();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->job_id, ready.snapshot.job_id);
    EXPECT_EQ(report->warnings, 3u);
    // Omitted is what was counted but not kept, 9 - 5 = 4. The two hidden entries are left out of
    // the warnings without being reported as omitted, which would have given 9 - 3 = 6.
    EXPECT_EQ(report->omitted, 4u);
    EXPECT_FALSE(report->retryable);
    EXPECT_FALSE(report->error);

    // From stored rows: the count beyond them is omitted; a failed job is retryable.
    edit_job(ready.snapshot.job_id, [](StoredJob& j) {
        // The record's own list is emptied so that the stored rows added next are the one source
        // of the warnings.
        j.snapshot.diagnostics.clear();
        j.snapshot.diagnostic_count = 0;
    });
    ASSERT_TRUE(detail::append_job_diagnostics(
        state(), ready.snapshot.job_id,
        std::vector<model::ImportDiagnostic>(3, {"x", "m", std::nullopt, std::nullopt})));
    edit_job(ready.snapshot.job_id, [](StoredJob& j) {
        j.snapshot.stage = JobStage::failed;
        j.snapshot.error = AppError::make(code::io_error, "x");
        j.snapshot.diagnostic_count = 10;
    });
    report = service().dictionary_import_report(id, version).value();
    EXPECT_EQ(report->warnings, 3u);
    // Three rows are stored and ten were counted, 10 - 3 = 7. The rows are identical, yet each
    // counts as a warning.
    EXPECT_EQ(report->omitted, 7u);
    EXPECT_TRUE(report->retryable);
    EXPECT_EQ(report->error->code, code::io_error);
    // The error was put into the record without a job id, so the id seen here has been filled in
    // on the way to the report.
    EXPECT_EQ(report->error->job_id, ready.snapshot.job_id);
}

}  // namespace
}  // namespace wordmere::library::testing
