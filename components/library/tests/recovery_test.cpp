// Start-up recovery: every stage change of its table, built through real imports, with jobs put
// into mid-stages and packages damaged between two openings of the library.

#include <sqlite3.h>

#include "library_fixture.hpp"
#include "recovery.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/storage/database.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/package_verify.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"

namespace wordmere::library::testing {
namespace {

using records::JobKind;
using records::JobStage;

// Runs SQL on one of the profile's databases while the library is closed.
void run_sql(const fs::path& file, const std::string& text) {
    // Without SQLITE_OPEN_CREATE, SQLite refuses a missing file instead of making an empty one, so
    // a wrong path shows up here rather than as a missing table.
    auto conn = storage::DatabaseConnection::open(file, SQLITE_OPEN_READWRITE);
    // An ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
    ASSERT_TRUE(conn) << file;
    auto r = conn->execute_batch(text);
    ASSERT_TRUE(r) << text;
}

// Reads the status stored in the catalog. The service's own dictionary list can differ from it,
// showing "unavailable" for one session while the row still says "ready". An id that is not among
// the first 100 rows gives "".
std::string dictionary_status(LibraryService& service, const std::string& id) {
    const auto rows = service.state().catalog->dictionaries_page(std::nullopt, 100).value();
    for (const auto& row : rows) {
        if (row.dictionary_id == id) return row.status;
    }
    return "";
}

class RecoveryTest : public LibraryTest {
  protected:
    // Reopens the library and waits until every job it queued again has ended.
    void reopen() {
        // Recovery runs inside open(), so the running library has to end first. Tests that damage
        // files have closed it already, so this is often a second close() in a row.
        close();
        auto opened = open();
        ASSERT_TRUE(opened) << opened.error().to_text();
        service_.emplace(std::move(*opened));
        settle();
    }
    // Waits only for jobs on the page read here; a job added after that read is not waited for.
    // Final jobs are skipped, so calling this on an idle library returns at once.
    void settle() {
        const auto jobs = service().list_jobs_page(std::nullopt, 1000).value();
        for (const auto& s : jobs) {
            if (!records::is_final_stage(s.stage)) wait_finished(s.job_id);
        }
    }
    StoredJob job(const std::string& id) { return service().load_job(id).value(); }
    std::vector<JobSnapshot> rebuilds() {
        std::vector<JobSnapshot> out;
        const auto jobs = service().list_jobs_page(std::nullopt, 1000).value();
        for (const auto& s : jobs)
            if (s.kind == JobKind::rebuild_search) out.push_back(s);
        return out;
    }
    // Puts a stored job back into a stage as the last run left it, without publishing.
    void set_stage(const std::string& id, JobStage stage) {
        // Only the stage changes. Sequence, counters, error and generation stay as the job left
        // them, which is what lets a test count recovery's own steps from the old sequence.
        auto job = service().load_job(id).value();
        job.snapshot.stage = stage;
        ASSERT_TRUE(state().catalog->save_job(id, job.to_json_value()));
    }
};

// The dictionary has an active version "two" and a previous version "one". Losing the folder of
// "two" must make "one" active again and fail only the job that brought "two".
TEST_F(RecoveryTest, ADamagedNewVersionFallsBackToItsVerifiedPrevious) {
    const auto first = import_ready(3, "one");
    const std::string dictionary = first.snapshot.dictionary_id;
    // Passing the dictionary's id makes this a second version of the same dictionary, so the first
    // import becomes the version to fall back to.
    const auto second = import_ready(3, "two", dictionary);
    close();
    fs::remove_all(version_dir(second));
    reopen();
    EXPECT_EQ(state().catalog->active_version(dictionary).value(),
              first.snapshot.dictionary_version);
    // The previous version has moved up to active, so nothing is left behind it: one more damaged
    // package would find no version to fall back to.
    EXPECT_EQ(state().catalog->previous_version(dictionary).value(), std::nullopt);
    EXPECT_EQ(dictionary_status(service(), dictionary), "ready");
    const auto failed = job(second.snapshot.job_id);
    EXPECT_EQ(failed.snapshot.stage, JobStage::failed);
    EXPECT_EQ(failed.snapshot.error->code, code::package_unavailable);
    EXPECT_EQ(failed.snapshot.error->message,
              "Новый пакет недоступен; восстановлена проверенная предыдущая версия");
    EXPECT_EQ(failed.snapshot.error->job_id, second.snapshot.job_id);
    EXPECT_EQ(job(first.snapshot.job_id).snapshot.stage, JobStage::ready);
    EXPECT_EQ(detail::copy_catalog_snapshot(state()).dictionaries.at(0).dictionary_version,
              first.snapshot.dictionary_version);
    EXPECT_FALSE(detail::search_index_incomplete(state()).value());  // rebuilt when needed
}

// Four dictionaries with a single version each are damaged in different ways and judged by one
// opening. Three must leave the search; the fourth has only its manifest's layout changed and must
// stay.
TEST_F(RecoveryTest, DamageWithoutAPreviousVersionTakesTheDictionaryOutOfSearch) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& version)> damage;
        // Whether the opening must mark the dictionary unavailable and fail its import job.
        bool demoted;
    };
    const std::vector<Case> cases = {
        {"folder deleted", [](const fs::path& v) { fs::remove_all(v); }, true},
        {"resource byte flipped",
         [](const fs::path& v) {
             for (const auto& f : fs::recursive_directory_iterator(v / "resources")) {
                 if (!f.is_regular_file()) continue;
                 std::string bytes = storage::testing::read_file(f.path());
                 // One flipped bit keeps the file's length, so a check of names and sizes alone
                 // would miss it; the contents have to be compared.
                 bytes[0] ^= 1;
                 storage::testing::write_file(f.path(), bytes);
                 return;
             }
             FAIL() << "no resource";
         },
         true},
        {"manifest value changed",
         [](const fs::path& v) {
             auto text = storage::testing::read_file(v / "manifest.json");
             auto value = nlohmann::json::parse(text);
             // The manifest stays well-formed JSON with the right fields; only its entry count is
             // one too high.
             value["entries"] = value["entries"].get<std::uint64_t>() + 1;
             storage::testing::write_file(v / "manifest.json", value.dump());
         },
         true},
        {"manifest laid out anew",
         [](const fs::path& v) {
             auto value = nlohmann::json::parse(storage::testing::read_file(v / "manifest.json"));
             // Same values, other whitespace: the file's bytes change but what it says does not.
             // This case fails if recovery compares the manifest as raw bytes instead of by value.
             storage::testing::write_file(v / "manifest.json", value.dump(7));
         },
         false},
    };
    const fs::path res = write_source("pic.png", "PNG bytes");
    std::vector<StoredJob> jobs;
    for (const auto& c : cases) {
        // Each import stores a resource before its two entries, because the flipped-byte case
        // needs a file under "resources". No dictionary is named to start_job(), so every case
        // gets a dictionary of its own.
        backend->set_scripts(
            {[res](model::ImportSink& sink, const CancelToken& t) -> Result<ImportSummary> {
                if (auto r = sink.resource("pic.png", res); !r) return std::unexpected(r.error());
                return entries_script(2)(sink, t);
            }});
        jobs.push_back(wait_finished(start_job()));
        ASSERT_EQ(jobs.back().snapshot.stage, JobStage::ready) << c.name;
    }
    close();
    // All damage is done while the library is closed, so a single opening has to sort the four
    // packages out independently of each other.
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i].damage(version_dir(jobs[i]));
    reopen();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& dictionary = jobs[i].snapshot.dictionary_id;
        const auto after = job(jobs[i].snapshot.job_id);
        if (c.demoted) {
            EXPECT_EQ(dictionary_status(service(), dictionary), "unavailable") << c.name;
            EXPECT_EQ(after.snapshot.stage, JobStage::failed) << c.name;
            EXPECT_EQ(after.snapshot.error->message,
                      "Пакет недоступен; словарь исключён из поиска до повторного импорта");
        } else {
            EXPECT_EQ(dictionary_status(service(), dictionary), "ready") << c.name;
            EXPECT_EQ(after.snapshot.stage, JobStage::ready) << c.name;
        }
    }
    // Unavailable dictionaries are not looked at again, and nothing changes at the next start.
    const auto before = service().list_jobs_page(std::nullopt, 100).value();
    // Whole job lists are compared, so a job failed a second time or a newly started rebuild would
    // break the equality.
    reopen();
    EXPECT_EQ(service().list_jobs_page(std::nullopt, 100).value(), before);
}

// A package whose files are the bytes its manifest names, but whose database SQLite reads as
// damaged or as no database at all, is as damaged as one whose files changed: out of search until
// it is imported again, and not looked at again at every start.
TEST_F(RecoveryTest, APackageWhoseDatabaseSqliteFindsDamagedIsDamagedForGood) {
    struct Case {
        std::string name;
        std::function<void(std::string& bytes)> damage;
    };
    // A SQLite file starts with a 100-byte header. The first case overwrites just that, so the
    // file is no database. The second keeps the header and fills bytes 100 to 4095 (100 + 3996 =
    // 4096), where the schema's page content begins.
    const std::vector<Case> cases = {
        {"no database", [](std::string& b) { b.replace(0, 100, std::string(100, 'x')); }},
        {"a malformed schema page",
         [](std::string& b) { b.replace(100, 3996, std::string(3996, '\xff')); }},
    };
    std::vector<StoredJob> jobs;
    for (std::size_t i = 0; i < cases.size(); ++i)
        jobs.push_back(import_ready(2, "words" + std::to_string(i)));
    close();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path version = version_dir(jobs[i]);
        std::string bytes = storage::testing::read_file(version / "content.sqlite");
        // Both cases overwrite bytes below 4096. In a larger file the replacements keep the
        // length; in a shorter one they would lengthen it or throw.
        ASSERT_GT(bytes.size(), 4096u);
        cases[i].damage(bytes);
        storage::testing::write_file(version / "content.sqlite", bytes);
        // The manifest names the damaged bytes, so that only SQLite can tell.
        auto manifest =
            nlohmann::json::parse(storage::testing::read_file(version / "manifest.json"));
        manifest["content_sha256"] = base::sha256_hex(bytes).value();
        manifest["content_bytes"] = bytes.size();
        storage::testing::write_file(version / "manifest.json", manifest.dump());
        // Checks the premise before recovery is tried: the altered package still opens, and only
        // full verification refuses it, with a code that counts as a finding about the package.
        auto reader = storage::PackageReader::open(version);
        ASSERT_TRUE(reader) << cases[i].name;
        const auto verified = storage::verify_package(*reader);
        ASSERT_FALSE(verified) << cases[i].name;
        EXPECT_EQ(verified.error().code, code::invalid_package) << cases[i].name;
    }
    // The recorded manifest has to go. It would differ from the rewritten one, and that alone
    // takes a dictionary out of search, so SQLite's verdict would never be what is tested.
    run_sql(folder() / "library.sqlite",
            "UPDATE dictionary_versions SET metadata=json_remove(metadata,'$.verified_manifest')");
    reopen();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(dictionary_status(service(), jobs[i].snapshot.dictionary_id), "unavailable")
            << cases[i].name;
        const auto after = job(jobs[i].snapshot.job_id);
        EXPECT_EQ(after.snapshot.stage, JobStage::failed) << cases[i].name;
        EXPECT_EQ(after.snapshot.error->code, code::package_unavailable) << cases[i].name;
    }
    // The snapshot lists what can be searched; with both packages damaged it must be empty.
    EXPECT_TRUE(detail::copy_catalog_snapshot(state()).dictionaries.empty());
    const auto before = service().list_jobs_page(std::nullopt, 100).value();
    reopen();
    EXPECT_EQ(service().list_jobs_page(std::nullopt, 100).value(), before);
}

// With its record of a verified manifest removed, an intact package must be checked again at the
// opening, stay ready, and have the record written back.
TEST_F(RecoveryTest, APackageNeverVerifiedIsVerifiedInFullAndItsManifestRecorded) {
    const auto ready = import_ready(2);
    const auto& d = ready.snapshot.dictionary_id;
    const auto& v = ready.snapshot.dictionary_version;
    close();
    run_sql(folder() / "library.sqlite",
            "UPDATE dictionary_versions SET metadata=json_remove(metadata,'$.verified_manifest')");
    // Opened by hand instead of through reopen(): there is no waiting for jobs, so the record must
    // be in place as soon as open() returns.
    auto opened = open();
    ASSERT_TRUE(opened);
    service_.emplace(std::move(*opened));
    auto recorded = state().catalog->verified_manifest(d, v).value();
    ASSERT_TRUE(recorded);
    auto reader = storage::PackageReader::open(version_dir(ready)).value();
    // Dumping and parsing again gives both sides the same JSON type, so the comparison is by value
    // and not by text or key order.
    EXPECT_EQ(*recorded, nlohmann::json::parse(reader.manifest().to_json_value().dump()));
    EXPECT_EQ(dictionary_status(service(), d), "ready");
}

// Five jobs stopped in mid-stage show the possible endings: everything done gives ready, missing
// full text is queued again and finished, and an inactive version, a staged package or nothing at
// all gives interrupted.
TEST_F(RecoveryTest, UnfinishedJobsAreSettledByWhatTheyLeftBehind) {
    // Ready imports whose records are then put back into mid-stages.
    const auto complete = import_ready(2, "complete");
    const auto fts_missing = import_ready(2, "fts");
    const auto inactive = import_ready(2, "inactive");
    // Both of these imports fail. What tells them apart later is only what is put into their job
    // folders: one gets a staged package, the other stays without.
    backend->set_scripts({failing_script(AppError::make(code::io_error, "worker"))});
    const auto staged = wait_finished(start_job());
    const auto nothing = wait_finished(start_job());
    set_stage(complete.snapshot.job_id, JobStage::activating);
    set_stage(fts_missing.snapshot.job_id, JobStage::indexing_fts);
    set_stage(staged.snapshot.job_id, JobStage::building_package);
    set_stage(nothing.snapshot.job_id, JobStage::queued);
    // A later import moved "inactive"'s dictionary on, so its version is no longer the active one.
    import_ready(1, "newer", inactive.snapshot.dictionary_id);
    set_stage(inactive.snapshot.job_id, JobStage::indexing_headwords);
    fs::remove_all(job_dir(staged.snapshot.job_id) / "package");  // what the failed build left
    fs::create_directories(job_dir(staged.snapshot.job_id));
    // A valid one-entry package under the job's own dictionary and version ids, as a build would
    // leave it just before the stop. It is the reason package_verified is true for this job below.
    storage::testing::write_package(job_dir(staged.snapshot.job_id) / "package", {make_entry(0)},
                                    {}, staged.snapshot.dictionary_id,
                                    staged.snapshot.dictionary_version);
    close();
    // Only this dictionary's segments lose their full-text mark. Its headwords still count as
    // ready, so full text is all the queued job has to finish.
    run_sql(folder() / "search.sqlite", "UPDATE segments SET fts_ready=0 WHERE dictionary_id='" +
                                            fts_missing.snapshot.dictionary_id + "'");
    reopen();
    const auto c = job(complete.snapshot.job_id);
    EXPECT_EQ(c.snapshot.stage, JobStage::ready);
    EXPECT_EQ(c.snapshot.completed, complete.snapshot.completed);
    // Exactly one step past the old sequence: recovery marked the job ready without running it.
    // set_stage() did not raise the number, so the step is recovery's own.
    EXPECT_EQ(c.snapshot.sequence, complete.snapshot.sequence + 1);
    const auto f = job(fts_missing.snapshot.job_id);
    EXPECT_EQ(f.snapshot.stage, JobStage::ready);  // queued again and finished its full text
    // Marking the job ready directly would add one step, as above. More than two show that it went
    // through the queue and ran.
    EXPECT_GT(f.snapshot.sequence, fts_missing.snapshot.sequence + 2);
    // The three share stage, code and message whatever they left behind; only package_verified,
    // checked below, differs.
    for (const auto* j : {&inactive, &staged, &nothing}) {
        const auto after = job(j->snapshot.job_id);
        EXPECT_EQ(after.snapshot.stage, JobStage::interrupted) << j->snapshot.job_id;
        EXPECT_EQ(after.snapshot.error->code, code::interrupted);
        EXPECT_EQ(after.snapshot.error->message,
                  "Импорт прерван; действующая версия сохранена. Доступны повтор или очистка");
    }
    EXPECT_TRUE(job(inactive.snapshot.job_id).package_verified);  // its published package
    EXPECT_TRUE(job(staged.snapshot.job_id).package_verified);    // its staged package
    EXPECT_FALSE(job(nothing.snapshot.job_id).package_verified);
    EXPECT_FALSE(detail::search_index_incomplete(state()).value());

    // An interrupted job with a staged package resumes from it on retry.
    ASSERT_TRUE(service().retry_job(staged.snapshot.job_id));
    EXPECT_EQ(wait_finished(staged.snapshot.job_id).snapshot.stage, JobStage::ready);
}

// A rebuild whose generation is already active is just marked ready. Of the 40 others one runs
// again and the rest are cancelled.
TEST_F(RecoveryTest, RebuildJobsAreFinishedOrQueuedOnceAgain) {
    import_ready(2);
    const std::string done = service().start_rebuild_search().value();
    ASSERT_EQ(wait_finished(done).snapshot.stage, JobStage::ready);
    set_stage(done, JobStage::indexing_fts);  // its generation is the active one
    // Rebuilds left in mid-stages with a generation that is not active.
    std::vector<std::string> stale;
    // Numbering from 100 gives ids of equal length, 100 to 139, so they sort the same as text and
    // by number, and stale.front() is the first either way.
    for (int i = 0; i < 40; ++i) {
        StoredJob j;
        j.snapshot.job_id = "stale-rebuild-" + std::to_string(100 + i);
        j.snapshot.kind = JobKind::rebuild_search;
        j.snapshot.stage = JobStage::indexing_headwords;
        j.snapshot.completed = 7;
        j.snapshot.total = 9;
        // Names no generation of the index, so recovery cannot take the job's work as done.
        j.generation = "gone";
        ASSERT_TRUE(state().catalog->save_job(j.snapshot.job_id, j.to_json_value()));
        stale.push_back(j.snapshot.job_id);
    }
    reopen();  // more than the queue holds: the opening goes on all the same
    EXPECT_EQ(job(done).snapshot.stage, JobStage::ready);
    const auto first = job(stale.front());
    EXPECT_EQ(first.snapshot.stage, JobStage::ready);  // queued again from 0, then run
    // The rerun works on a generation of its own instead of going on with the lost one.
    EXPECT_NE(first.generation, "gone");
    for (std::size_t i = 1; i < stale.size(); ++i) {
        // One rebuild rebuilds everything: the others are redundant.
        EXPECT_EQ(job(stale[i]).snapshot.stage, JobStage::cancelled) << stale[i];
    }
}

// Requeued imports are not merged the way rebuilds are: each is queued for itself. Those that find
// no room must fail one by one with queue_full while the library still opens.
TEST_F(RecoveryTest, MoreRequeuedImportsThanTheQueueHoldsDoNotFailTheOpening) {
    const auto ready = import_ready(2);
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
        // Each copy is the stored row of a finished import with a new id and stage, so all 40
        // point at the same dictionary version and its real package.
        auto row = state().catalog->load_job(ready.snapshot.job_id).value().value();
        const std::string id = "copy-" + std::to_string(100 + i);
        row["job_id"] = id;
        row["stage"] = "indexing_fts";
        ASSERT_TRUE(state().catalog->save_job(id, row));
        ids.push_back(id);
    }
    close();
    // No WHERE clause: every segment loses its full-text mark. Otherwise the copies would have
    // nothing left to do and would be marked ready without going through the queue.
    run_sql(folder() / "search.sqlite", "UPDATE segments SET fts_ready=0");
    reopen();
    for (const auto& id : ids) {
        const auto j = job(id);
        // How many copies find room is not asserted, as it can depend on how fast running jobs
        // leave the queue. Each must end in one of these two ways.
        if (j.snapshot.stage == JobStage::failed) {
            EXPECT_EQ(j.snapshot.error->code, code::queue_full) << id;
        } else {
            EXPECT_EQ(j.snapshot.stage, JobStage::ready) << id;
        }
    }
}

// A job row that cannot be read as a record stops the opening with invalid_data; it is neither
// skipped nor deleted by recovery.
TEST_F(RecoveryTest, AJobRowThatIsNoRecordFailsTheOpening) {
    struct Case {
        std::string name;
        nlohmann::json row;
        std::string_view code;
    };
    const std::vector<Case> cases = {
        {"array", nlohmann::json::array({1, 2}), code::invalid_data},
        {"no record", nlohmann::json::object({{"kind", "import"}}), code::invalid_data},
    };
    for (const auto& c : cases) {
        // save_job() takes the JSON as it is, so a row of the wrong shape can be stored through
        // the normal catalog.
        ASSERT_TRUE(state().catalog->save_job("odd-row", c.row));
        close();
        auto opened = open();
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().code, c.code) << c.name;
        // A refused opening must give the host lock back, or no later opening of the same folder
        // could succeed.
        EXPECT_TRUE(lock_is_free(folder() / "host.lock")) << c.name;
        // The odd row has to go before the next round, whose state() call needs a library that
        // opens again.
        run_sql(folder() / "library.sqlite", "DELETE FROM jobs");
    }
}

TEST_F(RecoveryTest, AnIncompleteIndexStartsOneRebuildUnlessOneIsQueued) {
    const auto ready = import_ready(2);
    close();
    // The index is now incomplete although every stored job is final, so no requeued import would
    // repair it and recovery has to start a rebuild itself.
    run_sql(folder() / "search.sqlite", "UPDATE segments SET headwords_ready=0");
    // Only a failed rebuild: a new one starts.
    auto opened = open();
    ASSERT_TRUE(opened);
    service_.emplace(std::move(*opened));
    settle();
    // Must hold before rebuilds()[0] is read; an empty list there would be undefined behaviour.
    ASSERT_EQ(rebuilds().size(), 1u);
    EXPECT_EQ(rebuilds()[0].stage, JobStage::ready);
    // Turns the finished rebuild into a failed one. A failed rebuild is final and must not count
    // as one that is still going to repair the index.
    edit_job(rebuilds()[0].job_id, [](StoredJob& j) {
        j.snapshot.stage = JobStage::failed;
        j.snapshot.error = AppError::make(code::io_error, "x");
    });
    close();
    run_sql(folder() / "search.sqlite", "UPDATE segments SET headwords_ready=0");
    reopen();
    // The failed rebuild stays in the list and a new one joins it: 1 + 1 = 2.
    EXPECT_EQ(rebuilds().size(), 2u);
    EXPECT_FALSE(detail::search_index_incomplete(state()).value());
    (void)ready;
}

TEST_F(RecoveryTest, AnEmptyLibraryChangesNothing) {
    // Called only for its side effect of creating the library, so that the opening below finds an
    // existing but empty one.
    service();
    close();
    auto opened = open();
    ASSERT_TRUE(opened);
    // Not even a rebuild may be started: an index without segments does not count as incomplete.
    EXPECT_TRUE(opened->list_jobs_page(std::nullopt, 10)->empty());
}

// The first group of codes speaks of the package itself and allows demoting it. The second can
// come from a disk or a permission that recovers later, and demoting on it would force a needless
// import.
TEST(PackageFindings, OnlyWhatSaysSomethingAboutThePackageDemotesIt) {
    for (std::string_view c :
         {code::checksum_mismatch, code::invalid_package, code::dictionary_mismatch,
          code::file_not_found, code::incomplete_package}) {
        EXPECT_TRUE(detail::is_package_finding(c)) << c;
    }
    for (std::string_view c : {code::io_error, code::permission_denied, code::disk_full,
                               code::database_error, code::internal_error}) {
        EXPECT_FALSE(detail::is_package_finding(c)) << c;
    }
}

// A version folder that cannot be read for a reason that says nothing about the package: its
// place is taken by a link to itself, so every look into it fails with an I/O error, also for
// the superuser. `restore` puts the folder back.
class UnreadableFolder {
  public:
    // The version folder must exist and the library should be closed, since the folder is moved
    // aside here. There is no destructor that undoes this: without restore() the link stays in
    // place.
    explicit UnreadableFolder(fs::path version)
        : version_(std::move(version)), aside_(version_.string() + ".aside") {
        fs::rename(version_, aside_);
        // The target is the bare folder name, resolved relative to the link's own parent. A link
        // "v1" therefore points at "v1", itself, and following it ends in a loop error.
        fs::create_directory_symlink(version_.filename(), version_);
    }
    void restore() {
        // Removes the link and not what it points to. It must come before the rename, because a
        // directory cannot be renamed onto a link.
        fs::remove(version_);
        fs::rename(aside_, version_);
    }

  private:
    // Must stay declared before aside_. Members are initialised in this order, and aside_ is built
    // from this one after the constructor's parameter has been moved from.
    fs::path version_;
    fs::path aside_;
};

TEST_F(RecoveryTest, AnUnreadablePackageIsOutOfSearchForTheSessionAndCheckedAgainNextStart) {
    const auto ready = import_ready(2);
    const std::string dictionary = ready.snapshot.dictionary_id;
    close();
    UnreadableFolder unreadable(version_dir(ready));
    // Makes sure the link yields io_error, which is no package finding. With file_not_found the
    // package would be demoted and the test would check another path.
    const auto failure = storage::PackageReader::open(version_dir(ready));
    ASSERT_FALSE(failure.has_value());
    ASSERT_EQ(failure.error().code, code::io_error);
    reopen();
    // Not searched, and shown so for this session...
    EXPECT_TRUE(detail::copy_catalog_snapshot(state()).dictionaries.empty());
    EXPECT_EQ(service().list_dictionaries_page(std::nullopt, 10).value().at(0).status,
              "unavailable");
    // A dictionary held back for the session is no gap in the index; otherwise each start would
    // launch a rebuild that cannot read the package either.
    EXPECT_FALSE(detail::search_index_incomplete(state()).value());
    EXPECT_TRUE(rebuilds().empty());
    // ...while nothing stored changes: no re-import is forced for a fault that may pass.
    EXPECT_EQ(dictionary_status(service(), dictionary), "ready");
    EXPECT_EQ(job(ready.snapshot.job_id).snapshot.stage, JobStage::ready);

    close();
    unreadable.restore();
    reopen();
    const auto snapshot = detail::copy_catalog_snapshot(state());
    ASSERT_EQ(snapshot.dictionaries.size(), 1u);
    EXPECT_EQ(snapshot.dictionaries[0].dictionary_version, ready.snapshot.dictionary_version);
    EXPECT_EQ(service().list_dictionaries_page(std::nullopt, 10).value().at(0).status, "ready");
    // The index kept the dictionary's segments while it was out of search, so its return needs no
    // rebuild.
    EXPECT_TRUE(rebuilds().empty());
}

// Damage to the active version is certain, but its fallback cannot be judged. Recovery must
// neither switch to the unread version nor mark the dictionary unavailable for good.
TEST_F(RecoveryTest, ADamagedVersionWhosePreviousCannotBeReadWaitsOutOfSearch) {
    const auto first = import_ready(3, "one");
    const std::string dictionary = first.snapshot.dictionary_id;
    const auto second = import_ready(3, "two", dictionary);
    close();
    fs::remove_all(version_dir(second));
    UnreadableFolder unreadable(version_dir(first));
    reopen();
    // The damaged version is not searched, and nothing is decided about the dictionary yet.
    EXPECT_TRUE(detail::copy_catalog_snapshot(state()).dictionaries.empty());
    EXPECT_EQ(service().list_dictionaries_page(std::nullopt, 10).value().at(0).status,
              "unavailable");
    // The damaged version stays active in the catalog, and its job stays ready, so the next start
    // meets the same question again and can then answer it.
    EXPECT_EQ(state().catalog->active_version(dictionary).value(),
              second.snapshot.dictionary_version);
    EXPECT_EQ(job(second.snapshot.job_id).snapshot.stage, JobStage::ready);

    // Once the previous version reads again, the next start goes back to it.
    close();
    unreadable.restore();
    reopen();
    EXPECT_EQ(state().catalog->active_version(dictionary).value(),
              first.snapshot.dictionary_version);
    EXPECT_EQ(detail::copy_catalog_snapshot(state()).dictionaries.at(0).dictionary_version,
              first.snapshot.dictionary_version);
    EXPECT_EQ(job(second.snapshot.job_id).snapshot.error->code, code::package_unavailable);
    EXPECT_FALSE(detail::search_index_incomplete(state()).value());
}

}  // namespace
}  // namespace wordmere::library::testing
