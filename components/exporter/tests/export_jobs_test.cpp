/*
 * Drives ExportJobs against a real LibraryService, with a scripted import back-end and a function
 * standing in for the module worker. The fixture is itself the ExportHost, so ExportJobs comes
 * back to it to prepare requests, resolve the module and begin core jobs, and calls module_run for
 * the MDX step. SetUp imports a dictionary first, because installed() builds requests from the ids
 * that install() stores. Tests steer a run through behaviour_, resolve_failure_ and a Gate, and
 * read the outcome by polling the snapshot in wait_done. Several also check that core_job_count is
 * back at zero, which shows that the run has given up its guard.
 */
#include "wordmere/exporter/export_jobs.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "export_fixture.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/model/codes/exporter.hpp"

namespace wordmere::exporter {
namespace {

using namespace testing;
namespace code = model::code;
using model::AppError;
using records::ExportPhase;
using records::ExportSnapshot;
using storage::testing::TempFolder;
using storage::testing::write_file;

// An flock lock belongs to the open file description, so it lasts as long as the returned
// descriptor stays open; the caller has to keep it. LOCK_NB makes a lock held elsewhere fail the
// expectation at once instead of hanging the test.
base::UniqueFd lock_file(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0) << path;
    return fd;
}

// A gate a module run waits at until opened or cancelled.
class Gate {
  public:
    // There is no way to close the gate again: once open, later waiters pass straight through.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void arrive() {
        std::lock_guard lock(mutex_);
        ++arrived_;
        cv_.notify_all();
    }
    // Waits without a time limit, so call it after starting a run that is sure to reach arrive().
    void wait_arrived(int n = 1) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return arrived_ >= n; });
    }
    // True when opened, false when cancelled first.
    bool wait(const CancelToken& cancel) {
        std::unique_lock lock(mutex_);
        // The open flag is looked at before the token, so a gate that is already open returns true
        // even for a cancelled run.
        while (!open_) {
            if (cancel.is_cancelled()) return false;
            // Cancelling the token does not signal this condition variable, so the wait wakes
            // every 5 ms to look at it again.
            cv_.wait_for(lock, 5ms);
        }
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    int arrived_ = 0;
};

class ExportJobsTest : public ::testing::Test, public ExportHost {
  protected:
    void SetUp() override {
        const fs::path profile = dir_.path() / "profile";
        fs::create_directories(profile);
        fs::create_directories(exports());
        library::OpenedProfile opened;
        opened.folder = profile;
        opened.profile_lock = lock_file(dir_.path() / "profile.lock");
        opened.host_lock = lock_file(profile / "host.lock");
        // The title has to be in place before install(), since the tests expect file and folder
        // names made from it, such as "Fake.dsl".
        backend_->content.metadata.title = "Fake";
        backend_->content.entries = numbered_entries(5);
        // The library shares the back-end with the fixture, so tests can read its import count
        // later.
        auto service = library::LibraryService::open(std::move(opened), true, backend_);
        ASSERT_TRUE(service) << service.error().to_text();
        library_.emplace(std::move(*service));
        install();
        // GoogleTest owns the fixture, so the shared pointer gets a deleter that does nothing; an
        // ordinary one would delete the fixture when ExportJobs lets go of it.
        jobs_.emplace(std::shared_ptr<ExportHost>(this, [](ExportHost*) {}),
                      [this](const ExporterModule& m, const contracts::wire::ExportStartBody& b,
                             const CancelToken& c,
                             const ExportProgress& p) { return module_run(m, b, c, p); });
    }
    // Ends the jobs object before member destruction starts. Members are destroyed in reverse
    // order, so behaviour_ and thread_name_, declared after jobs_, would otherwise be gone while a
    // run might still use them.
    void TearDown() override { jobs_.reset(); }

    // Imports the back-end's content as a new dictionary (or a new version of `target`);
    // remembers its version.
    void install(std::optional<std::string> target = std::nullopt) {
        // The file's text does not matter: the scripted back-end ignores the source and delivers
        // its own content.
        write_file(dir_.path() / "source.dsl", "source");
        library::StoredSource source;
        source.main = dir_.path() / "source.dsl";
        auto selection = library_->register_import_selection_default(source);
        ASSERT_TRUE(selection) << selection.error().to_text();
        auto job =
            library_->start_import({1, *selection, std::move(target), {}},
                                   library::ImportBinding{ScriptedBackend::module_binding()});
        ASSERT_TRUE(job) << job.error().to_text();
        // The ids are stored once the job reaches a final stage, but the poll succeeds for `ready`
        // alone. An import that ends in another final stage keeps being polled until eventually()
        // gives up after about a minute.
        ASSERT_TRUE(eventually([&] {
            auto stored = library_->load_job(*job);
            if (!stored || !records::is_final_stage(stored->snapshot.stage)) return false;
            dictionary_id_ = stored->snapshot.dictionary_id;
            version_ = stored->snapshot.dictionary_version;
            return stored->snapshot.stage == records::JobStage::ready;
        }));
    }

    // ExportHost: installed exports through the real preparation, conversions of the back-end.
    Result<PreparedExport> prepare_export_request(const records::ExportRequest& request,
                                                  const fs::path& export_folder) override {
        if (const auto* installed = std::get_if<records::InstalledExport>(&request)) {
            std::optional<ExporterModule> exporter;
            // A DSL target is prepared without a module; MDX is the format that needs one.
            if (installed->target == records::ExportFormat::mdx) exporter = module_;
            auto prepared =
                prepare_installed_export(*library_, *installed, export_folder, exporter);
            if (!prepared) return std::unexpected(std::move(prepared.error()));
            return PreparedExport(std::move(*prepared));
        }
        // The guard is taken before the conversion is put together and then moved into it, so the
        // core job counts for as long as the prepared conversion holds it. A refusal here ends the
        // preparation.
        auto core_job = library_->begin_core_job();
        if (!core_job) return std::unexpected(std::move(core_job.error()));
        const auto& file = std::visit(
            [](const auto& r) -> const records::FileExport& {
                // InstalledExport was handled above, so this branch is not reached at run time. It
                // is there because std::visit needs the visitor to compile for each alternative,
                // and this one is not read through a `file` member.
                if constexpr (std::is_same_v<std::decay_t<decltype(r)>, records::InstalledExport>) {
                    std::abort();
                } else {
                    return r.file;
                }
            },
            request);
        // Uses the fixture's back-end, so imports made by a conversion show up in the same
        // import_count as those made by install().
        library::ConversionState conversion{
            library::ImportBinding{ScriptedBackend::module_binding()},
            {},
            {},
            dir_.path(),
            backend_,
            std::nullopt};
        conversion.source.main = dir_.path() / "source.dsl";
        std::optional<ExporterModule> exporter;
        // As with installed exports, the module goes along when the target is MDX.
        if (std::holds_alternative<records::MdxExport>(request)) exporter = module_;
        return PreparedExport(PreparedConversion{std::move(conversion),
                                                 export_folder,
                                                 file.name,
                                                 std::move(*core_job),
                                                 std::move(exporter),
                                                 {}});
    }
    Result<ExporterModule> resolve_export_module() override {
        // The failure is copied and stays in force until the test resets resolve_failure_.
        if (resolve_failure_) return std::unexpected(*resolve_failure_);
        return module_;
    }
    Result<library::CoreJobGuard> begin_core_job() override { return library_->begin_core_job(); }

    // The module worker's part: writes a pair, or whatever the test makes it do.
    Result<contracts::wire::ExportResultV1> module_run(const ExporterModule&,
                                                       const contracts::wire::ExportStartBody& body,
                                                       const CancelToken& cancel,
                                                       const ExportProgress& progress) {
        // Linux limits a thread name to 15 characters plus the terminating zero; "wordmere-export"
        // uses exactly 15.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name_ = name;
        ++module_runs_;
        // Runs before any file is written, so a behaviour that fails, is cancelled or throws
        // leaves the output folder without a pair.
        if (behaviour_) {
            if (auto r = behaviour_(cancel, progress); !r) return std::unexpected(r.error());
        }
        const fs::path out = *contracts::wire::NativePathV1::to_path(body.output);
        write_file(out / "dictionary.mdx", "mdx");
        write_file(out / "dictionary.mdd", "mdd");
        // For an installed export this is reported as it stands; for a conversion it is scaled
        // into the part left after the import.
        progress(75);
        return contracts::wire::ExportResultV1{};
    }

    records::ExportRequest installed(records::ExportFormat target = records::ExportFormat::dsl,
                                     std::optional<std::string> name = std::nullopt) {
        // Reads the stored ids at the time of the call, so after a second install() it asks for
        // the new version.
        return records::InstalledExport{dictionary_id_, version_, std::move(name), target};
    }
    records::ExportRequest conversion_to_mdx() {
        // prepare_export_request does not look the selection id up; it takes just the optional
        // name from this request.
        return records::MdxExport{{"selection", std::nullopt, {}}};
    }
    ExportSnapshot wait_done() {
        std::optional<ExportSnapshot> last;
        EXPECT_TRUE(eventually([&] {
            // A missing job counts as not done. If the time runs out, the expectation fails and
            // the caller gets the last snapshot seen, or a default one.
            last = jobs_->get_export_job();
            return last && last->phase != ExportPhase::preparing &&
                   last->phase != ExportPhase::exporting;
        }));
        return last.value_or(ExportSnapshot{});
    }
    // Makes the next module runs wait at a gate (reporting `percent` first).
    std::shared_ptr<Gate> hold_module(std::uint8_t percent = 30) {
        auto gate = std::make_shared<Gate>();
        // The gate is captured by shared pointer, so the running export keeps it alive even if the
        // test drops its own copy.
        behaviour_ = [gate, percent](const CancelToken& cancel,
                                     const ExportProgress& progress) -> Result<void> {
            // Progress goes first: once wait_arrived() returns, the test can rely on the
            // percentage having been reported.
            progress(percent);
            gate->arrive();
            // Cancellation is passed on as the token's own error, which lets the job end as
            // cancelled and not as failed.
            if (!gate->wait(cancel)) return std::unexpected(CancelToken::cancelled_error());
            return {};
        };
        return gate;
    }
    fs::path exports() const { return dir_.path() / "exports"; }

    TempFolder dir_;
    std::shared_ptr<ScriptedBackend> backend_ = std::make_shared<ScriptedBackend>();
    std::optional<library::LibraryService> library_;
    std::optional<ExportJobs> jobs_;
    std::string dictionary_id_;
    std::string version_;
    ExporterModule module_ = fake_exporter("/modules/exporter");
    std::optional<AppError> resolve_failure_;
    // Read on the export thread without a lock, so change it while no export is running.
    std::function<Result<void>(const CancelToken&, const ExportProgress&)> behaviour_;
    std::atomic<int> module_runs_{0};
    // Written on the export thread without a lock. Read it after the gate's wait_arrived(): the
    // gate's mutex orders the write in module_run before the read.
    std::string thread_name_;
};

TEST_F(ExportJobsTest, ADslExportOfAnInstalledDictionaryEndsReady) {
    EXPECT_FALSE(jobs_->get_export_job());
    auto started = jobs_->start_export_job(exports(), installed());
    ASSERT_TRUE(started) << started.error().to_text();
    // 36 characters is the length of a UUID in its usual text form with hyphens.
    EXPECT_EQ(started->id.size(), 36u);
    EXPECT_EQ(started->phase, ExportPhase::exporting);
    EXPECT_EQ(started->file_name, "Fake.dsl");
    EXPECT_EQ(started->percent, 0);

    const ExportSnapshot done = wait_done();
    EXPECT_EQ(done.phase, ExportPhase::ready) << (done.error ? done.error->to_text() : "");
    EXPECT_EQ(done.id, started->id);
    EXPECT_EQ(done.percent, 100);
    // The expected path is made canonical first, since the temporary folder may be reached through
    // a symbolic link and the two texts would then differ.
    EXPECT_EQ(done.result, contracts::wire::path_display_text(fs::canonical(exports()) / "Fake"));
    EXPECT_FALSE(done.can_retry);
    // Comparing the whole listing also shows that no working files are left beside the result.
    EXPECT_EQ(names_in(exports() / "Fake"), std::vector<std::string>{"Fake.dsl"});
    EXPECT_EQ(done.file_name, "Fake.dsl");
    EXPECT_EQ(library_->core_job_count(), 0u);
    // The finished export stays visible.
    EXPECT_EQ(jobs_->get_export_job(), done);
}

// The library's title is the user's after a rename: the result and its files carry it, and so
// does the snapshot; a requested name wins over both.
TEST_F(ExportJobsTest, AnExportIsNamedAfterTheLibrarysTitle) {
    // The blanks around the new title must not reach the file names below.
    ASSERT_TRUE(library_->edit_dictionary_details(dictionary_id_, "  Renamed  ", ""));
    struct Case {
        const char* name;
        records::ExportFormat target;
        std::optional<std::string> requested;
        std::string folder;
        std::string file;
    };
    // The rows share one exports folder and depend on their order. The first takes "Renamed", so
    // the second has to use "Renamed (2)" while its file stays "Renamed.mdx"; swapping them would
    // swap the folder names.
    for (const Case& c : {
             Case{"dsl", records::ExportFormat::dsl, std::nullopt, "Renamed", "Renamed.dsl"},
             Case{"mdx", records::ExportFormat::mdx, std::nullopt, "Renamed (2)", "Renamed.mdx"},
             Case{"requested", records::ExportFormat::dsl, " Mine ", "Mine", "Mine.dsl"},
         }) {
        auto started = jobs_->start_export_job(exports(), installed(c.target, c.requested));
        ASSERT_TRUE(started) << c.name << ": " << started.error().to_text();
        EXPECT_EQ(started->file_name, c.file) << c.name;
        const ExportSnapshot done = wait_done();
        ASSERT_EQ(done.phase, ExportPhase::ready) << c.name;
        EXPECT_EQ(done.file_name, c.file) << c.name;
        EXPECT_EQ(done.result,
                  contracts::wire::path_display_text(fs::canonical(exports()) / c.folder));
        EXPECT_TRUE(fs::is_regular_file(exports() / c.folder / c.file)) << c.name;
    }
}

TEST_F(ExportJobsTest, OneExportAtATimeAndCancelByItsId) {
    auto gate = hold_module();
    auto first = jobs_->start_export_job(exports(), installed(records::ExportFormat::mdx));
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ(first->file_name, "Fake.mdx");
    gate->wait_arrived();
    EXPECT_EQ(thread_name_, "wordmere-export");
    // The running export still holds its core job while it waits at the gate.
    EXPECT_EQ(library_->core_job_count(), 1u);

    auto second = jobs_->start_export_job(exports(), installed());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, code::export_busy);
    // An id that does not match must leave the running export alone; the two checks after the
    // error show it still exporting at 30 percent.
    auto other = jobs_->cancel_export_job("another-id");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code, code::export_not_found);
    EXPECT_EQ(jobs_->get_export_job()->phase, ExportPhase::exporting);
    EXPECT_EQ(jobs_->get_export_job()->percent, 30);

    ASSERT_TRUE(jobs_->cancel_export_job(first->id));
    const ExportSnapshot done = wait_done();
    EXPECT_EQ(done.phase, ExportPhase::cancelled);
    ASSERT_TRUE(done.error);
    EXPECT_EQ(done.error->code, code::cancelled);
    // Cancelling keeps the last percentage reached and does not reset it.
    EXPECT_EQ(done.percent, 30);
    EXPECT_FALSE(done.can_retry);
    EXPECT_EQ(library_->core_job_count(), 0u);
    // The cancelled run must leave neither a result folder nor a partial one.
    EXPECT_TRUE(names_in(exports()).empty());

    // Cancelling the finished export changes nothing; a new start replaces its record.
    ASSERT_TRUE(jobs_->cancel_export_job(first->id));
    EXPECT_EQ(jobs_->get_export_job(), done);
    // Removes the gate, so the next run goes straight on to write its pair. The earlier run has
    // ended, so nothing is reading the hook.
    behaviour_ = {};
    auto third = jobs_->start_export_job(exports(), installed(records::ExportFormat::mdx));
    ASSERT_TRUE(third) << third.error().to_text();
    EXPECT_NE(third->id, first->id);
    EXPECT_EQ(wait_done().phase, ExportPhase::ready);
    EXPECT_EQ(names_in(exports() / "Fake"), (std::vector<std::string>{"Fake.mdd", "Fake.mdx"}));
}

TEST_F(ExportJobsTest, PreparationFailuresLeaveTheCountAndTheRecord) {
    // Finishes one export first, so there is a record to compare with: refused starts must not
    // replace it.
    ASSERT_TRUE(jobs_->start_export_job(exports(), installed()));
    const ExportSnapshot done = wait_done();

    // A version the library does not know gives a different code from one that was replaced, which
    // is tried further down.
    auto unknown = jobs_->start_export_job(
        exports(), records::InstalledExport{dictionary_id_, "other-version", std::nullopt,
                                            records::ExportFormat::dsl});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, code::version_unavailable);

    const std::string old_version = version_;
    // Imports into the same dictionary, which gives it a new version and makes the remembered one
    // stale.
    install(dictionary_id_);
    ASSERT_NE(version_, old_version);
    auto stale = jobs_->start_export_job(
        exports(), records::InstalledExport{dictionary_id_, old_version, std::nullopt,
                                            records::ExportFormat::dsl});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, code::dictionary_version_changed);
    EXPECT_EQ(stale.error().message, "Словарь изменился. Выберите его повторно.");
    EXPECT_EQ(library_->core_job_count(), 0u);
    EXPECT_EQ(jobs_->get_export_job(), done);

    // As a prepared core update leaves it; the jobs thread may still be finishing the import.
    ASSERT_TRUE(eventually([&] { return library_->ensure_no_active_jobs().has_value(); }));
    auto refused = jobs_->start_export_job(exports(), installed());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::core_update_prepared);
    EXPECT_EQ(library_->core_job_count(), 0u);
    EXPECT_EQ(jobs_->get_export_job(), done);
}

TEST_F(ExportJobsTest, AFailedConversionRetriesWithoutImportingAgain) {
    behaviour_ = [](const CancelToken&, const ExportProgress&) -> Result<void> {
        return model::fail(code::export_result_invalid, "Экспортёр не подготовил пару MDX/MDD");
    };
    auto started = jobs_->start_export_job(exports(), conversion_to_mdx());
    ASSERT_TRUE(started) << started.error().to_text();
    // The import still has to run, so a conversion starts in `preparing`, while an installed
    // export starts in `exporting`.
    EXPECT_EQ(started->phase, ExportPhase::preparing);
    // A conversion's name comes from the package it makes: unknown before.
    EXPECT_EQ(started->file_name, "");
    const ExportSnapshot failed = wait_done();
    EXPECT_EQ(failed.phase, ExportPhase::failed);
    EXPECT_EQ(failed.file_name, "Fake.mdx");
    EXPECT_EQ(failed.error->code, code::export_result_invalid);
    // The import makes up the first quarter of a conversion. The module failed before reporting
    // progress, so the figure stays at 25.
    EXPECT_EQ(failed.percent, 25);
    EXPECT_TRUE(failed.can_retry);
    // Remembered so that the end of the test can show that the retry did not import again.
    const int imports = backend_->import_count();
    EXPECT_EQ(library_->core_job_count(), 0u);

    // A module that cannot be resolved refuses the retry before it starts: the failed record stays
    // as it was, and the retry further down still works.
    resolve_failure_ =
        AppError::make(code::capability_unavailable, "Нужен совместимый модуль экспорта MDX/MDD");
    auto unresolved = jobs_->retry_export_job(exports(), std::nullopt);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().code, code::capability_unavailable);
    EXPECT_EQ(jobs_->get_export_job(), failed);
    resolve_failure_.reset();

    // Also replaces the failing behaviour, so the retried run can succeed once the gate is opened.
    auto gate = hold_module(40);
    auto retried = jobs_->retry_export_job(exports(), "named");
    ASSERT_TRUE(retried) << retried.error().to_text();
    EXPECT_EQ(retried->phase, ExportPhase::exporting);
    EXPECT_EQ(retried->file_name, "named.mdx");
    EXPECT_EQ(retried->percent, 0);
    gate->wait_arrived();
    auto again = jobs_->retry_export_job(exports(), std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, code::export_busy);
    // Module progress is scaled into the remaining three quarters: 40 becomes 25 + 30 = 55.
    EXPECT_EQ(jobs_->get_export_job()->percent, 25 + 40 * 3 / 4);
    gate->open();
    const ExportSnapshot done = wait_done();
    EXPECT_EQ(done.phase, ExportPhase::ready) << (done.error ? done.error->to_text() : "");
    // The same count as before the retry: the package made by the failed attempt was used again.
    EXPECT_EQ(backend_->import_count(), imports);
    EXPECT_TRUE(fs::exists(exports() / "named" / "named.mdx"));

    // Once the retry has succeeded, there is nothing left to retry.
    auto nothing = jobs_->retry_export_job(exports(), std::nullopt);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().code, code::export_retry_unavailable);
}

TEST_F(ExportJobsTest, AnInstalledExportIsNeverRetried) {
    // The same failure as in the conversion test, so the different can_retry comes from the kind
    // of request and not from the error.
    behaviour_ = [](const CancelToken&, const ExportProgress&) -> Result<void> {
        return model::fail(code::export_result_invalid, "Экспортёр не подготовил пару MDX/MDD");
    };
    ASSERT_TRUE(jobs_->start_export_job(exports(), installed(records::ExportFormat::mdx)));
    const ExportSnapshot failed = wait_done();
    EXPECT_EQ(failed.phase, ExportPhase::failed);
    EXPECT_FALSE(failed.can_retry);
    auto retry = jobs_->retry_export_job(exports(), std::nullopt);
    ASSERT_FALSE(retry);
    EXPECT_EQ(retry.error().code, code::export_retry_unavailable);
}

TEST_F(ExportJobsTest, AnInternalFaultEndsTheExportAsFailed) {
    behaviour_ = [](const CancelToken&, const ExportProgress&) -> Result<void> {
        // Thrown from inside module_run. The job has to turn it into a failed snapshot, as an
        // exception that leaves a thread's function ends the whole process.
        throw std::runtime_error("fault");
    };
    ASSERT_TRUE(jobs_->start_export_job(exports(), installed(records::ExportFormat::mdx)));
    const ExportSnapshot failed = wait_done();
    EXPECT_EQ(failed.phase, ExportPhase::failed);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, code::export_failed);
    // The guard must be released on this path too, or the library would go on counting a core job.
    EXPECT_EQ(library_->core_job_count(), 0u);
}

TEST_F(ExportJobsTest, ClosingCancelsTheRunningExportAndRefusesNewOnes) {
    auto gate = hold_module();
    ASSERT_TRUE(jobs_->start_export_job(exports(), installed(records::ExportFormat::mdx)));
    gate->wait_arrived();
    // The gate is left shut, so cancellation is what lets the run finish.
    jobs_->close_export_jobs();
    // Read without wait_done(): closing is expected to return after the run has ended, with its
    // final snapshot in place and its guard released.
    EXPECT_EQ(jobs_->get_export_job()->phase, ExportPhase::cancelled);
    EXPECT_EQ(library_->core_job_count(), 0u);
    auto start = jobs_->start_export_job(exports(), installed());
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().code, code::export_closed);
    auto retry = jobs_->retry_export_job(exports(), std::nullopt);
    ASSERT_FALSE(retry);
    // Closing takes precedence: this installed export could not be retried in any case, yet the
    // code expected is export_closed and not export_retry_unavailable.
    EXPECT_EQ(retry.error().code, code::export_closed);
}

}  // namespace
}  // namespace wordmere::exporter
