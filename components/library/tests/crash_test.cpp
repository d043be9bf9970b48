// Crash safety: a child process runs the library and an update import and is killed with SIGKILL
// at one point of the import (after a stage was saved, or inside a batch of entries or
// diagnostics). After every kill the library opens, recovers and ends with either the previous
// version active and the job resumable, or the new version ready; nothing published is lost.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library_fixture.hpp"
#include "recovery.hpp"
#include "runner.hpp"
#include "wordmere/search/query.hpp"

namespace wordmere::library::testing {
namespace {

using records::JobStage;

constexpr std::size_t kEntries = 600;

struct KillPoint {
    std::string name;
    std::optional<JobStage> stage;  // killed once a snapshot of this stage is published
    std::uint64_t min_completed = 0;
    std::size_t at_entry = 0;       // or killed by the importer after this many entries
    std::size_t at_diagnostic = 0;  // or after this many diagnostics
};

void PrintTo(const KillPoint& point, std::ostream* out) {
    *out << point.name;
}

// The folder of a job's outbox as the worker runtime names it.
constexpr std::string_view kOutbox = ".worker-outbox-";

// What the worker runtime keeps in the job's folder while its run is under way: an outbox with
// the batch files still in flight. The run removes it whichever way it ends, unless the whole
// process dies.
class OutboxInFlight {
  public:
    explicit OutboxInFlight(const fs::path& scratch)
        : folder_(scratch.parent_path() / (std::string(kOutbox) + "Ab3dE9")) {
        for (int i = 1; i <= 3; ++i)
            put_file(folder_ / ("batch-" + std::to_string(i) + ".jsonl"), "{\"type\":\"entry\"}\n");
    }
    ~OutboxInFlight() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

  private:
    fs::path folder_;
};

// The importer of the update: a title, entries, then diagnostics; it may kill its own process.
ImportScript update_script(const KillPoint& point, FakeImportBackend& backend) {
    return [point, &backend](model::ImportSink& sink,
                             const CancelToken& token) -> Result<ImportSummary> {
        fs::path scratch;
        {
            std::lock_guard lock(backend.mutex);
            scratch = backend.sources_seen.back().scratch_dir;
        }
        OutboxInFlight outbox(scratch);
        model::DictionaryMetadata meta;
        meta.title = "Updated";
        if (auto r = sink.metadata(meta); !r) return std::unexpected(r.error());
        for (std::size_t i = 0; i < kEntries; ++i) {
            if (point.at_entry != 0 && i == point.at_entry) ::kill(::getpid(), SIGKILL);
            if (auto r = token.check(); !r) return std::unexpected(r.error());
            if (auto r = sink.entry(make_entry(i, "two")); !r) return std::unexpected(r.error());
        }
        for (std::size_t i = 0; i < 300; ++i) {
            if (point.at_diagnostic != 0 && i == point.at_diagnostic) ::kill(::getpid(), SIGKILL);
            if (auto r = sink.diagnostic({"odd", "m", std::nullopt, std::nullopt}); !r)
                return std::unexpected(r.error());
        }
        return ImportSummary{kEntries, 0, 300};
    };
}

base::UniqueFd child_lock(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) ::_exit(10);
    return fd;
}

// The child's whole life: open, start the update of `dictionary`, die at the point. Exits with
// a code of its own when something else happens first.
[[noreturn]] void run_child(const fs::path& profile, const fs::path& source,
                            const std::string& dictionary, const KillPoint& point) {
    auto backend = std::make_shared<FakeImportBackend>();
    backend->set_scripts({update_script(point, *backend)});
    OpenedProfile opened;
    opened.folder = profile;
    opened.profile_lock = child_lock(profile_lock_path(profile));
    opened.host_lock = child_lock(profile / "host.lock");
    auto service = LibraryService::open(std::move(opened), true, backend, quick_options());
    if (!service) ::_exit(11);
    auto events = service->subscribe_events();
    StoredSource s;
    s.main = source;
    auto selection = service->register_import_selection_default(s);
    if (!selection) ::_exit(12);
    auto job = service->start_import({1, *selection, dictionary, {}}, backend->binding);
    if (!job) ::_exit(13);
    for (;;) {
        auto e = events.recv_for(60s);
        if (!e) ::_exit(14);
        if (e->job_id != *job) continue;
        if (point.stage && e->stage == *point.stage && e->completed >= point.min_completed) {
            ::kill(::getpid(), SIGKILL);
        }
        if (records::is_final_stage(e->stage)) ::_exit(15);
    }
}

class CrashTest : public LibraryTest, public ::testing::WithParamInterface<KillPoint> {
  protected:
    std::size_t hits(const std::string& word) {
        records::SearchRequest q;
        q.api_version = 1;
        q.request_id = "r";
        q.query = word;
        q.mode = records::SearchMode::exact;
        q.scope = records::SearchScopeAll{};
        q.limit = 10;
        auto page = search::run_search_query(*state().search_index, q,
                                             detail::copy_catalog_snapshot(state()), CancelToken{});
        EXPECT_TRUE(page) << page.error().to_text();
        return page ? page->hits.size() : 0;
    }
    void settle() {
        const auto jobs = service().list_jobs_page(std::nullopt, 1000).value();
        for (const auto& s : jobs)
            if (!records::is_final_stage(s.stage)) wait_finished(s.job_id);
    }
    // The outbox folders in the job folders of "staging".
    std::vector<fs::path> outboxes() {
        std::vector<fs::path> out;
        for (const auto& job : fs::directory_iterator(folder() / "staging")) {
            if (!job.is_directory()) continue;
            for (const auto& e : fs::directory_iterator(job.path()))
                if (e.path().filename().string().starts_with(kOutbox)) out.push_back(e.path());
        }
        return out;
    }
};

TEST_P(CrashTest, AKilledImportEndsWithTheOldVersionOrTheNewOneNeverHalfWay) {
    const KillPoint& point = GetParam();
    const auto first = import_ready(20, "one");
    const std::string dictionary = first.snapshot.dictionary_id;
    const std::string old_version = first.snapshot.dictionary_version;
    const fs::path source = write_source("update.dsl");
    close();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_child(folder(), source, dictionary, point);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << point.name << ": exit " << WEXITSTATUS(status);
    ASSERT_EQ(WTERMSIG(status), SIGKILL) << point.name;
    // Killed while the importer ran, the Core left its outbox behind; opening clears it.
    const bool importing = point.at_entry != 0 || point.at_diagnostic != 0 ||
                           point.stage == JobStage::building_package;
    if (importing) {
        EXPECT_FALSE(outboxes().empty()) << point.name;
    }

    backend->set_scripts({entries_script(kEntries, "two")});
    settle();
    EXPECT_TRUE(outboxes().empty()) << point.name;
    std::string update;
    const auto jobs = service().list_jobs_page(std::nullopt, 100).value();
    for (const auto& s : jobs) {
        if (s.kind == records::JobKind::import && s.job_id != first.snapshot.job_id)
            update = s.job_id;
    }
    ASSERT_FALSE(update.empty()) << point.name;
    auto job = service().load_job(update).value();
    const std::string new_version = job.snapshot.dictionary_version;
    const auto active = state().catalog->active_version(dictionary).value();
    ASSERT_TRUE(active) << point.name;
    // The version published first is never lost, whichever one is active.
    EXPECT_TRUE(detail::open_verified_version(state(), dictionary, old_version)) << point.name;
    if (*active == new_version) {
        EXPECT_EQ(job.snapshot.stage, JobStage::ready) << point.name;
    } else {
        EXPECT_EQ(*active, old_version) << point.name;
        EXPECT_EQ(job.snapshot.stage, JobStage::interrupted) << point.name;
        EXPECT_EQ(hits("one7"), 1u) << point.name;
        EXPECT_EQ(hits("two7"), 0u) << point.name;
        // What it left is resumable, and its retry starts without an outbox of an earlier run.
        put_file(job_dir(update) / (std::string(kOutbox) + "Zz9yX8") / "batch-1.jsonl", "{}\n");
        ASSERT_TRUE(service().retry_job(update)) << point.name;
        job = wait_finished(update);
        EXPECT_TRUE(outboxes().empty()) << point.name;
        EXPECT_EQ(job.snapshot.stage, JobStage::ready)
            << point.name << ": " << (job.snapshot.error ? job.snapshot.error->to_text() : "");
    }
    settle();
    EXPECT_EQ(state().catalog->active_version(dictionary).value(), new_version) << point.name;
    EXPECT_TRUE(detail::open_verified_version(state(), dictionary, new_version)) << point.name;
    EXPECT_TRUE(detail::open_verified_version(state(), dictionary, old_version)) << point.name;
    EXPECT_FALSE(detail::search_index_incomplete(state()).value()) << point.name;
    EXPECT_EQ(hits("two7"), 1u) << point.name;
    EXPECT_EQ(job.snapshot.completed, kEntries) << point.name;
    EXPECT_TRUE(outboxes().empty()) << point.name;
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, CrashTest,
    ::testing::Values(KillPoint{"preparing", JobStage::preparing},
                      KillPoint{"title saved", JobStage::building_package},
                      KillPoint{"inside the entries", std::nullopt, 0, 300},
                      KillPoint{"after a progress save", JobStage::building_package, 512},
                      KillPoint{"inside the diagnostics", std::nullopt, 0, 0, 280},
                      KillPoint{"package verified", JobStage::package_verified},
                      KillPoint{"package published", JobStage::package_published},
                      KillPoint{"indexing headwords", JobStage::indexing_headwords, 1},
                      KillPoint{"headwords verified", JobStage::headwords_verified},
                      KillPoint{"activating", JobStage::activating},
                      KillPoint{"active, full text pending", JobStage::active_fts_pending},
                      KillPoint{"indexing full text", JobStage::indexing_fts, 1}),
    [](const ::testing::TestParamInfo<KillPoint>& info) {
        std::string name;
        for (char c : info.param.name)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
}  // namespace wordmere::library::testing
