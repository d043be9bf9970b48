// Opening and releasing the library: its folders and files, its two threads, the profile's
// locks, the sweep of "staging", job events and the write stop.

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "job_records.hpp"
#include "library_fixture.hpp"
#include "staging_sweep.hpp"

namespace wordmere::library::testing {
namespace {

// Reads the name of each thread of this process from its comm file under /proc, which exists on
// Linux only. The multiset keeps duplicates, so a count of 1 also rules out a second thread of
// that name. The kernel cuts thread names to 15 characters; the two looked up below have 13 and
// 14. A thread that ends between the listing and the read gives an empty name, not an error.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

TEST_F(LibraryTest, OpeningAFreshProfileMakesItsFilesAndStartsBothThreads) {
    service();
    for (const char* name : {"staging", "packages"})
        EXPECT_TRUE(fs::is_directory(folder() / name));
    for (const char* name : {"library.sqlite", "user.sqlite", "search.sqlite"}) {
        EXPECT_TRUE(fs::is_regular_file(folder() / name)) << name;
    }
    const auto names = thread_names();
    EXPECT_EQ(names.count("wordmere-jobs"), 1u);
    EXPECT_EQ(names.count("wordmere-typos"), 1u);
    EXPECT_EQ(service().profile_dir(), dir_.path());
    EXPECT_EQ(service().export_journal_dir(), folder() / "staging" / "export-journal");
    // The names are read again straight after this call, without a wait, so both threads must have
    // ended by the time close() returns.
    close();
    const auto after = thread_names();
    EXPECT_EQ(after.count("wordmere-jobs"), 0u);
    EXPECT_EQ(after.count("wordmere-typos"), 0u);
}

// A job guard shares the library's state, and the two lock files belong to that state, not to the
// service object. Closing the service while a guard lives must therefore leave the profile locked.
TEST_F(LibraryTest, TheProfileLocksCloseWithTheLastHolderOfTheState) {
    auto guard = service().begin_core_job();
    ASSERT_TRUE(guard);
    EXPECT_EQ(service().core_job_count(), 1u);
    { auto second = service().begin_core_job(); }
    EXPECT_EQ(service().core_job_count(), 1u);  // a released guard counts no more
    EXPECT_EQ(guard->export_journal_dir_for_job(), folder() / "staging" / "export-journal");
    close();
    EXPECT_FALSE(lock_is_free(folder() / "host.lock"));
    EXPECT_FALSE(lock_is_free(profile_lock_path(folder())));
    { auto gone = std::move(*guard); }
    // The block above moved the guard's value into a local that died at the closing brace. The
    // outer guard is still in scope but holds only a moved-from value, which must not keep the
    // locks.
    EXPECT_TRUE(lock_is_free(folder() / "host.lock"));
    EXPECT_TRUE(lock_is_free(profile_lock_path(folder())));
    // And with nothing else holding it, closing the service frees the profile at once.
    service();
    close();
    EXPECT_TRUE(lock_is_free(folder() / "host.lock"));
}

TEST_F(LibraryTest, AFailedOpenReleasesTheProfile) {
    fs::create_directories(folder());
    // The file is there before the first open and has no SQLite header, so the open fails on the
    // database.
    put_file(folder() / "library.sqlite", "not a database at all");
    auto opened = open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, code::database_error);
    // The failed open returned no service whose closing could free the lock, so the error path has
    // to do it.
    EXPECT_TRUE(lock_is_free(folder() / "host.lock"));
}

// Opens the library twice: first to store a real job, then, with leftovers planted in between, to
// run the sweep. One sweep serves the whole table, so the cases share one staging folder and their
// names must not collide.
TEST_F(LibraryTest, TheStagingSweepRemovesOnlyWhatNoRestartKeeps) {
    // A job that exists keeps its folder; the rest is made up for the sweep.
    service();
    // The job's id is also the name of its folder in staging. Its record outlives close(), so the
    // second open finds the job and treats its folder differently from the made-up ones.
    auto job = service().start_rebuild_search();
    ASSERT_TRUE(job);
    wait_finished(*job);
    close();

    const fs::path staging = folder() / "staging";
    // Lies outside staging and is the target of the symbolic links planted below, to show that the
    // sweep does not reach through them.
    const fs::path outside = dir_.path() / "outside";
    // These ids have the form of a UUID but belong to no stored job. They differ in the first
    // digit, which keeps the cases apart.
    const std::string orphan = "0f3c6b4e-8d2a-4c1b-9e7f-2a5d8c3b1e4f";
    const std::string with_package = "1f3c6b4e-8d2a-4c1b-9e7f-2a5d8c3b1e4f";
    const std::string braces = "{2f3c6b4e-8d2a-4c1b-9e7f-2a5d8c3b1e4f}";
    const std::string orphan_run = "4f3c6b4e-8d2a-4c1b-9e7f-2a5d8c3b1e4f";
    // One leftover: make plants it, and gone and kept are paths relative to staging, checked after
    // the second open.
    struct Case {
        std::string name;
        std::function<void()> make;
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    };
    // The lambdas capture the locals above by reference, so they may run only inside this test.
    const std::vector<Case> cases = {
        {"selection copy",
         [&] { put_file(staging / ".source-abc123" / "f", "x"); },
         {".source-abc123"},
         {}},
        {"file with a selection's name",
         [&] { put_file(staging / ".source-file01", "x"); },
         {},
         {".source-file01"}},
        {"input of no job",
         [&] { put_file(staging / orphan / "input" / "a.dsl", "x"); },
         {orphan},
         {}},
        {"input beside a package",
         [&] {
             // Only the input folder goes; a package beside it keeps the job's folder alive even
             // though no job is stored.
             put_file(staging / with_package / "input" / "a.dsl", "x");
             put_file(staging / with_package / "package" / "p", "x");
         },
         {with_package + "/input"},
         {with_package + "/package"}},
        {"braced name of no job",
         [&] { put_file(staging / braces / "input" / "a", "x"); },
         {braces},
         {}},
        {"input of a stored job",
         [&] { put_file(staging / *job / "input" / "a.dsl", "x"); },
         {},
         {*job + "/input/a.dsl"}},
        {"outbox of a stored job's killed run",
         [&] {
             // Three entries carry the outbox prefix, but only the real folder is removed. The
             // plain file and the link stay, so the kind of entry counts as well as its name.
             put_file(staging / *job / ".worker-outbox-Ab12Cd" / "batch-1.jsonl", "{}\n");
             put_file(staging / *job / ".worker-outbox-Ab12Ce", "not a folder");
             put_file(outside / "batch-9.jsonl", "x");
             fs::create_directory_symlink(outside, staging / *job / ".worker-outbox-Linked");
         },
         {*job + "/.worker-outbox-Ab12Cd"},
         {*job + "/.worker-outbox-Ab12Ce", *job + "/.worker-outbox-Linked"}},
        {"outbox beside the input of no job",
         [&] {
             // With no stored job the whole folder goes, not just the outbox as in the case of the
             // stored job.
             put_file(staging / orphan_run / "input" / "a.dsl", "x");
             put_file(staging / orphan_run / ".worker-outbox-Xy98Zw" / "batch-2.jsonl", "{}\n");
         },
         {orphan_run},
         {}},
        {"link to a folder outside",
         [&] {
             // The target holds an input folder and the link below is named like a job, so a sweep
             // that followed links would see an orphan here and delete keep.txt.
             put_file(outside / "input" / "keep.txt", "x");
             fs::create_directory_symlink(outside,
                                          staging / "3f3c6b4e-8d2a-4c1b-9e7f-2a5d8c3b1e4f");
             fs::create_directory_symlink(outside, staging / ".source-linked");
         },
         {},
         {"3f3c6b4e-8d2a-4c1b-9e7f-2a5d8c3b1e4f", ".source-linked"}},
        {"export journal",
         [&] { fs::create_directories(staging / "export-journal" / "x"); },
         {},
         {"export-journal/x"}},
    };
    for (const auto& c : cases)
        c.make();
    // Opening runs the sweep, and the checks follow without a wait, so it must be complete when
    // the service is returned.
    service();
    for (const auto& c : cases) {
        for (const auto& g : c.gone) {
            // symlink_status looks at the link itself. A plain exists() would follow it and report
            // on the target instead.
            EXPECT_FALSE(fs::exists(fs::symlink_status(staging / g))) << c.name << ": " << g;
        }
        for (const auto& k : c.kept) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(staging / k))) << c.name << ": " << k;
        }
    }
    // The links were kept; these two lines check that the files behind them survived as well.
    EXPECT_TRUE(fs::exists(outside / "input" / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "batch-9.jsonl"));
}

TEST_F(LibraryTest, TheTypoThreadBuildsItsIndexWithoutBeingAsked) {
    import_ready(3);
    // Woken by the activation, or after the injected wait, never the product's 15 s.
    const fs::path typo = folder() / "search-assist.sqlite";
    // 2000 rounds of 5 ms make about 10 s, so a thread that slept for the full 15 s would fail the
    // test.
    for (int i = 0; i < 2000 && !fs::exists(typo); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(fs::exists(typo));
}

// The id becomes one path component under staging. "../x" would climb out of the folder and an
// empty id would name staging itself, so both are refused. "abc" shows that an id need not be a
// UUID.
TEST_F(LibraryTest, AJobFolderIsNamedOnlyForAnIdentifier) {
    EXPECT_EQ(detail::job_staging_dir(state(), "abc").value(), folder() / "staging" / "abc");
    EXPECT_EQ(detail::job_staging_dir(state(), "../x").error().code, code::invalid_identifier);
    EXPECT_EQ(detail::job_staging_dir(state(), "").error().code, code::invalid_identifier);
}

// Accepted are 32 bare hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, and that
// form after a urn:uuid: prefix, with letters in either case.
TEST(StagingNames, UuidsInTheirStandardForms) {
    EXPECT_TRUE(detail::is_uuid_text("0f3c6b4e8d2a4c1b9e7f2a5d8c3b1e4f"));
    EXPECT_TRUE(detail::is_uuid_text("0F3C6B4E-8D2A-4C1B-9E7F-2A5D8C3B1E4F"));
    EXPECT_TRUE(detail::is_uuid_text("{0f3c6b4e-8d2a-4c1b-9e7f-2a5d8c3b1e4f}"));
    EXPECT_TRUE(detail::is_uuid_text("URN:uuid:0f3c6b4e-8d2a-4c1b-9e7f-2a5d8c3b1e4f"));
    // This folder lies in staging next to the job folders, so its name must not pass for a job's.
    EXPECT_FALSE(detail::is_uuid_text("export-journal"));
    // The last group has 11 digits instead of 12.
    EXPECT_FALSE(detail::is_uuid_text("0f3c6b4e-8d2a-4c1b-9e7f-2a5d8c3b1e4"));
    EXPECT_FALSE(detail::is_uuid_text("0f3c6b4e_8d2a_4c1b_9e7f_2a5d8c3b1e4f"));
}

// Sets only the id and the sequence; the sequence then tells which events reached a receiver.
StoredJob job_with_sequence(std::uint64_t sequence) {
    StoredJob job;
    job.snapshot.job_id = "j";
    job.snapshot.sequence = sequence;
    return job;
}

TEST_F(LibraryTest, ASubscriberSeesEveryChangeOfAJobInOrder) {
    // Subscribed before the job starts, so that no event of it can be missed.
    auto events = service().subscribe_events();
    auto job = service().start_rebuild_search();  // an empty library: straight to ready
    ASSERT_TRUE(job);
    std::vector<JobSnapshot> seen;
    // Each receive waits at most 10 s, so a job that never becomes ready fails the test instead of
    // hanging it.
    while (seen.empty() || seen.back().stage != records::JobStage::ready) {
        auto e = events.recv_for(10s);
        ASSERT_TRUE(e);
        seen.push_back(*e);
    }
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Sequences must grow, but gaps are allowed; a step of exactly one is not required here.
        EXPECT_LT(seen[i - 1].sequence, seen[i].sequence);
        EXPECT_EQ(seen[i].job_id, *job);
    }
    EXPECT_EQ(seen.back().completed, 0u);
    EXPECT_EQ(seen.back().total, 0u);
}

TEST_F(LibraryTest, AFullSubscriberMissesEventsAndAGoneOneIsForgotten) {
    auto slow = service().subscribe_events();
    { auto gone = service().subscribe_events(); }
    // A dropped receiver is still counted, because the list is pruned when an event is published,
    // not when the receiver goes.
    EXPECT_EQ(state().event_subscribers.size(), 2u);
    // A subscriber's queue holds 64 events, so with nobody reading, events 1 to 64 fill it and the
    // 65th finds no room.
    for (std::uint64_t s = 1; s <= 65; ++s)
        detail::publish_job_snapshot(state(), job_with_sequence(s));
    EXPECT_EQ(state().event_subscribers.size(), 1u);  // the dropped receiver went at once
    for (std::uint64_t s = 1; s <= 64; ++s)
        EXPECT_EQ(slow.try_recv()->sequence, s);
    EXPECT_FALSE(slow.try_recv());  // the 65th was dropped
    // The reads above emptied the queue. A full queue costs the subscriber the event, not the
    // subscription.
    detail::publish_job_snapshot(state(), job_with_sequence(66));
    EXPECT_EQ(slow.try_recv()->sequence, 66u);  // and the subscription stayed
}

TEST_F(LibraryTest, StoppedWritesRefuseEveryWriterUntilResumed) {
    // Made before the stop, since registering a selection is itself a refused write. It is used
    // again at the end, so the refused calls in between must not use it up.
    const std::string selection = select(write_source("a.dsl"));
    {
        auto guard = service().ensure_writable();
        ASSERT_TRUE(guard);
        // The stop has to outlast this guard, which is released at the end of the block; the
        // refusals below come after that.
        guard->set_core_update_prepared();
    }
    const auto refused = [](const auto& r) {
        return !r && r.error().code == code::core_update_prepared &&
               r.error().message == "Запись остановлена для подготовленного обновления Core";
    };
    StoredSource source;
    source.main = write_source("b.dsl");
    EXPECT_TRUE(refused(service().ensure_writable()));
    EXPECT_TRUE(refused(service().begin_core_job()));
    EXPECT_TRUE(refused(service().register_import_selection_default(source)));
    EXPECT_TRUE(refused(service().start_import(request(selection), backend->binding)));
    EXPECT_TRUE(refused(service().claim_source_selection(selection, backend->binding, {})));
    EXPECT_TRUE(refused(service().start_rebuild_search()));
    // No job "x" exists, so getting the write-stop error shows that the stop is checked before the
    // job is looked up.
    EXPECT_TRUE(refused(service().cancel_job("x")));
    EXPECT_TRUE(refused(service().retry_job("x")));
    EXPECT_TRUE(refused(service().clear_job_artifacts("x")));
    EXPECT_TRUE(service().list_jobs_page(std::nullopt, 10));  // reads go on
    service().resume_writes();
    EXPECT_TRUE(service().ensure_writable());
    EXPECT_TRUE(service().start_import(request(selection), backend->binding));
}

TEST_F(LibraryTest, LoadingAJobChecksItsIdAndItsRecord) {
    EXPECT_EQ(service().load_job("not an id!").error().code, code::invalid_identifier);
    auto missing = service().load_job("no-such-job");
    EXPECT_EQ(missing.error().code, code::job_not_found);
    EXPECT_EQ(missing.error().message, "Задача не найдена");
    // Written straight into the catalog, past the service's own job code, with only a kind and
    // none of the other fields a job needs.
    ASSERT_TRUE(state().catalog->save_job("odd", nlohmann::json::object({{"kind", "import"}})));
    EXPECT_EQ(service().load_job("odd").error().code, code::invalid_data);
    // One unreadable record fails the whole page; it is not skipped.
    EXPECT_EQ(service().list_jobs_page(std::nullopt, 10).error().code, code::invalid_data);
}

TEST_F(LibraryTest, AProgressChangeOfAMissingJobSavesAndPublishesNothing) {
    auto events = service().subscribe_events();
    auto r = detail::set_job_progress(state(), "no-such-job", records::JobStage::preparing, 1,
                                      std::nullopt, records::JobUnit::bytes);
    EXPECT_EQ(r.error().code, code::job_not_found);
    EXPECT_FALSE(events.try_recv());
    // The update must not create a record for an id it did not find.
    EXPECT_TRUE(service().list_jobs_page(std::nullopt, 10)->empty());
}

TEST_F(LibraryTest, AJobRecordChangeRaisesTheSequenceAndStampsTheError) {
    auto job = service().start_rebuild_search();
    ASSERT_TRUE(job);
    const auto before = wait_finished(*job);
    auto changed = detail::set_job_error(state(), *job, AppError::make(code::io_error, "x"));
    ASSERT_TRUE(changed);
    // One change raises the sequence by exactly one.
    EXPECT_EQ(changed->snapshot.sequence, before.snapshot.sequence + 1);
    // The error was made without a job id; the setter fills it in before saving.
    EXPECT_EQ(changed->snapshot.error->job_id, *job);
    // The returned record must equal the stored one, so callers need not load it again.
    EXPECT_EQ(service().load_job(*job)->snapshot, changed->snapshot);
}

}  // namespace
}  // namespace wordmere::library::testing
