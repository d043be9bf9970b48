/*
 * Proves that an installed worker module works by running it once on a small known job, the
 * canary. WorkerProbe::start picks the import or export canary from the manifest and runs it on
 * its own thread, which leaves its outcome in the State shared with the probe. The owner collects
 * that outcome once through wait_until or wait; destroying the probe earlier cancels the canary
 * and joins the thread. Both canaries keep their files in a TempFolder that goes when they return.
 */
#include "wordmere/worker/probe.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "wordmere/base/thread.hpp"
#include "wordmere/mdx/mdict.hpp"
#include "wordmere/model/codes/worker.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "wordmere/worker/export_check.hpp"

namespace wordmere::worker {

namespace {

using contracts::wire::NativePathV1;

AppError canary_failed(std::string_view message) {
    return AppError::make(model::code::worker_canary_failed, message);
}

// Pairs the time limit with a canary error, so that both canaries pass the same message for
// running out of time to their worker run.
RunTimeLimit canary_limit(Duration limit) {
    return RunTimeLimit{limit, canary_failed("Canary не уложился в отведённое время")};
}

// A fresh folder in the system's temporary folder, removed with its contents when this goes.
class TempFolder {
  public:
    static Result<TempFolder> create() {
        std::error_code ec;
        const auto base = std::filesystem::temp_directory_path(ec);
        if (ec) return std::unexpected(AppError::from_io_error(ec));
        std::string name = (base / ".wordmere-canary-XXXXXX").string();
        // mkdtemp replaces the six X characters inside name itself and creates the folder for this
        // user alone, so name holds the real path from here on.
        if (::mkdtemp(name.data()) == nullptr) return std::unexpected(AppError::from_errno(errno));
        auto canonical = std::filesystem::canonical(name, ec);
        TempFolder folder;
        // Set before the error is tested: if canonical failed, the destructor of folder still
        // removes what mkdtemp created.
        folder.path_ = ec ? std::filesystem::path(name) : canonical;
        if (ec) return std::unexpected(AppError::from_io_error(ec));
        return folder;
    }
    // The source is emptied explicitly, since a moved-from path need not be empty and its
    // destructor would then remove the folder still in use.
    TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the destructor; what
        // could not be removed stays behind.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    TempFolder() = default;
    std::filesystem::path path_;
};

// run_export_canary searches the exported dictionary for this headword and for the words inside
// this html, so they have to change together with its checks.
model::ImportedEntry canary_entry() {
    model::ImportedEntry e;
    e.source_id = "1";
    e.source_name = "canary";
    e.source_line = 1;
    e.raw_headwords = {"Проверка"};
    e.headwords = {model::Headword{"Проверка", "проверка", model::HeadwordKind::primary}};
    e.display_headword = "Проверка";
    e.html = "<p>Статья canary</p>";
    e.source_fingerprint = std::string(64, 'a');
    return e;
}

bool provides(const ModuleManifestV1& manifest, std::string_view capability) {
    return std::ranges::find(manifest.provides, capability) != manifest.provides.end();
}

}  // namespace

Result<void> run_import_canary(const std::filesystem::path& version_folder,
                               const WorkerLaunch& launch, const CanaryExpectation& expectation,
                               const CancelToken& cancel, Duration time_limit) {
    if (auto ok = cancel.check(); !ok) return ok;
    auto temp = TempFolder::create();
    if (!temp) return std::unexpected(std::move(temp.error()));
    StoredSource source;
    source.main = version_folder / expectation.source;
    for (const auto& a : expectation.attachments)
        source.attachments.push_back(version_folder / a);
    // Just a path: the folder is not created here, unlike the output folder of the export canary.
    source.scratch_dir = temp->path() / "sources";
    CanarySink sink(expectation);
    auto summary = run_import_worker(launch, source, ImportOptions{}, sink, cancel, CanaryBudget{},
                                     canary_limit(time_limit));
    if (!summary) return std::unexpected(std::move(summary.error()));
    // A run that ended without error is not enough; the sink also compares what it received, and
    // the summary, with the expectation.
    return sink.verify(*summary);
}

// Builds a package of one entry, has the module export it, then opens the result and looks the
// entry up. The temporary folder is declared first and so destroyed last, after the writer and the
// opened dictionary.
Result<void> run_export_canary(const WorkerLaunch& launch, const CancelToken& cancel,
                               Duration time_limit) {
    auto temp = TempFolder::create();
    if (!temp) return std::unexpected(std::move(temp.error()));
    auto metadata = model::PackageMetadata::make("export-canary", "1");
    metadata.metadata.title = "Проверка экспортёра";
    const auto package_folder = temp->path() / "package";
    auto writer = storage::PackageWriter::create(package_folder, std::move(metadata));
    if (!writer) return std::unexpected(std::move(writer.error()));
    // Set before the first entry, so that cancelling also reaches the building of the package and
    // not just the export.
    writer->set_cancel_token(cancel);
    if (auto ok = writer->entry(canary_entry()); !ok) return ok;
    auto finished = std::move(*writer).finish();
    if (!finished) return std::unexpected(std::move(finished.error()));

    const auto output = temp->path() / "output";
    if (::mkdir(output.c_str(), 0700) != 0) return std::unexpected(AppError::from_errno(errno));
    // The identity and the content hash come from the finished manifest, so the request describes
    // the package as it was written.
    ExportStartBody body;
    body.package = NativePathV1::from_path(finished->path);
    body.dictionary_id = finished->manifest.package.dictionary_id;
    body.dictionary_version = finished->manifest.package.dictionary_version;
    body.content_sha256 = finished->manifest.content_sha256;
    body.output = NativePathV1::from_path(output);
    auto exported = run_module_export(launch, body, cancel, canary_limit(time_limit));
    if (!exported) return std::unexpected(std::move(exported.error()));

    // Read back as a reader of exports would: standard limits, the header checksum not tested.
    auto file = mdx::open_mdict((output / "dictionary.mdx").string(), mdx::MdictKind::Mdx,
                                mdx::MdictOpenOptions{});
    if (!file) return std::unexpected(canary_failed("Статья canary не читается"));
    auto record = mdx::lookup_first_record(**file, "Проверка");
    if (!record) return std::unexpected(canary_failed("Статья canary не читается"));
    // A missing headword and a changed text are the same failure here. The search is for a part of
    // the text, so an exporter may put other markup around the words as long as they stay
    // together.
    if (!*record || (*record)->text.find("Статья canary") == std::string::npos) {
        return std::unexpected(canary_failed("Экспортёр изменил содержание canary"));
    }
    return {};
}

// What the probe and its canary thread share: the canary's token, and its outcome once there.
struct WorkerProbe::State {
    // Filled in by start before the thread runs and returned only if the canary succeeded.
    ProbeReport report;
    CancelToken cancel;
    // Guards finished and outcome while the thread runs; once it is joined, outcome is read
    // without it.
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;                // the canary's body has ended, with or without outcome
    std::optional<Result<void>> outcome;  // set by the body
    std::optional<base::Thread<void>> thread;
    // Not under the mutex, so calls to wait_until must not overlap.
    bool answered = false;
};

WorkerProbe::WorkerProbe(std::shared_ptr<State> state) : state_(std::move(state)) {}

WorkerProbe::~WorkerProbe() {
    // wait_until drops the thread once it has answered, and then there is nothing left to stop or
    // join.
    if (!state_->thread) return;
    // Abandoned, or answered: either way the canary stops and its thread is joined here.
    state_->cancel.cancel();
    (void)state_->thread->wait();
}

// Nothing is returned in two cases: the deadline passed, and a later call may still get the
// answer, or the answer was already given.
std::optional<Result<ProbeReport>> WorkerProbe::wait_until(
    std::chrono::steady_clock::time_point deadline) {
    if (state_->answered) return std::nullopt;
    {
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_until(lock, deadline, [&] { return state_->finished; })) {
            return std::nullopt;
        }
    }
    // The body has ended: release the canary (its worker is gone by now) and answer.
    state_->cancel.cancel();
    (void)state_->thread->wait();
    state_->thread.reset();
    // Set ahead of the checks below because a failure is an answer too, and its error is moved out
    // and cannot be given twice.
    state_->answered = true;
    // The body left by an exception before it could store a result.
    if (!state_->outcome) {
        return model::fail(model::code::worker_probe_failed, "Поток probe завершился");
    }
    if (!*state_->outcome) return std::unexpected(std::move(state_->outcome->error()));
    return state_->report;
}

Result<ProbeReport> WorkerProbe::wait() {
    auto answer = wait_until(std::chrono::steady_clock::time_point::max());
    // With no deadline to pass, nothing can only mean that the answer was taken before, as on a
    // second call of wait.
    if (!answer) return model::fail(model::code::worker_probe_failed, "Поток probe завершился");
    return std::move(*answer);
}

Result<std::unique_ptr<WorkerProbe>> WorkerProbe::start(const InstalledModuleVersion& version,
                                                        ProbeOptions options) {
    if (version.manifest.kind != contracts::ModuleKind::worker) {
        return model::fail(model::code::worker_kind_invalid, "Нужен worker probe");
    }
    WorkerLaunch launch{version.module_ref, version.folder, version.manifest,
                        version.manifest.entrypoint, options.limits};
    std::optional<CanaryExpectation> expectation;
    // The expectation stays empty for a module that provides export, and the body chooses its
    // canary by that. Loading it here reports a bad canary from start itself, before a thread
    // exists.
    if (!provides(version.manifest, kExportCapability)) {
        auto loaded = load_canary(version.folder, version.manifest);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        expectation = std::move(*loaded);
    }

    auto state = std::make_shared<State>();
    state->report = ProbeReport{version.module_ref, version.manifest.provides};
    // The folder is captured as a copy because version is only a reference for the length of this
    // call. State is a plain pointer, which holds because the probe joins the thread before
    // releasing its State.
    auto body = [launch = std::move(launch), expectation = std::move(expectation),
                 folder = version.folder, state = state.get(), limit = options.canary_time_limit,
                 notify = std::move(options.on_ready)] {
        // Marks the end whatever way the body leaves, so that a waiter never waits for good.
        struct Finish {
            State& state;
            const std::function<void()>& notify;
            std::optional<Result<void>> outcome;
            ~Finish() {
                {
                    // Setting the flag under the mutex keeps a waiter that has just tested it from
                    // missing the wake-up below.
                    std::lock_guard lock(state.mutex);
                    state.outcome = std::move(outcome);
                    state.finished = true;
                }
                state.changed.notify_all();
                // Runs on the canary thread, possibly before start has returned. It must not call
                // wait_until, which would join the thread it runs on, and must not throw, since it
                // is called from a destructor.
                if (notify) notify();
            }
        } finish{*state, notify, std::nullopt};  // the probe joins this thread before it goes
        finish.outcome = expectation
                             ? run_import_canary(folder, launch, *expectation, state->cancel, limit)
                             : run_export_canary(launch, state->cancel, limit);
    };
    auto thread = base::spawn("wm-canary", std::move(body));
    if (!thread) return model::fail(model::code::worker_probe_failed, "Поток probe завершился");
    state->thread.emplace(std::move(*thread));
    return std::unique_ptr<WorkerProbe>(new WorkerProbe(std::move(state)));
}

std::unique_ptr<modules::PendingProbe> WorkerModuleProber::probe(
    const InstalledModuleVersion& version, const contracts::CoreCapabilities& /*capabilities*/) {
    auto started = WorkerProbe::start(version, options_);
    // A probe that could not start is returned as one already finished with the error, so the
    // caller handles both through PendingProbe.
    if (!started) return modules::finished_probe(std::unexpected(std::move(started.error())));
    return std::move(*started);
}

Result<ProbeReport> probe_worker_module(const InstalledModuleVersion& version,
                                        ProbeOptions options) {
    auto probe = WorkerProbe::start(version, std::move(options));
    if (!probe) return std::unexpected(std::move(probe.error()));
    // Blocks the calling thread until the canary has ended, so its time limit bounds the wait as
    // well.
    return (*probe)->wait();
}

}  // namespace wordmere::worker
