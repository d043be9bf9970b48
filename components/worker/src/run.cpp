/*
 * Runs one worker process from launch to teardown and turns its outcome into the result of an
 * import, an archive inspection or an export. The entry functions fill a WorkerRunSpec with
 * folders, rights and a start body, then hand it to run_worker, which checks the entrypoint,
 * spawns the process and starts one thread for its stdout and one for its stderr. The stdout
 * thread sends messages over a bounded channel to supervise_worker, which runs on the calling
 * thread; a RunShared holds the stop flag and the stderr tail for all of them. The process is
 * ended before the threads are joined, and the tail is read after that.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "confinement.hpp"
#include "run_state.hpp"
#include "wordmere/base/hex.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/contracts/wire/outbox_folder.hpp"
#include "wordmere/model/codes/worker.hpp"
#include "wordmere/worker/launch.hpp"
#include "wordmere/worker/process.hpp"

namespace wordmere::worker {

namespace {

using contracts::wire::NativePathV1;

// Bounds the retries on names already taken. Six characters out of 62 give about 56.8 billion
// names, so a second attempt is already rare.
constexpr std::size_t kOutboxAttempts = 65536;

AppError random_failed() {
    return AppError::make(model::code::random_unavailable, "Нет источника случайных чисел");
}

// Writes the stderr tail of a failed run; every error here is dropped. The folder is one the
// worker wrote in, so whatever it left at the file's name (a FIFO, whose open would wait for a
// reader for ever; a link to a file of the user's) is never opened: the tail goes into a new file
// of a random name, made exclusively, which then replaces that name.
void write_stderr_file(const std::filesystem::path& folder, const std::string& nonce,
                       const std::string& tail) {
    std::error_code ec;
    // The error is dropped because the open below decides: without a usable folder it fails and
    // nothing is written. O_NOFOLLOW also refuses a folder whose last component is a symbolic
    // link.
    std::filesystem::create_directories(folder, ec);
    base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return;
    std::array<std::byte, 8> random{};
    if (!base::random_bytes(random)) return;
    const std::string name = "worker-" + nonce + ".stderr";
    // Eight random bytes become 16 hex digits after the final name. The temporary file sits in the
    // same folder as its target, so the rename stays within one file system.
    const std::string part = "." + name + "." + base::to_hex(random);
    base::UniqueFd fd(::openat(dir.get(), part.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                               0600));
    if (!fd) return;
    std::string_view left = tail;
    // A write may take just part of the tail, so the rest is offered again. On an error or a zero
    // count the loop stops with `left` not empty, which the check below reads as failure.
    while (!left.empty()) {
        const auto n = ::write(fd.get(), left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    // The rename runs when the close succeeded and the whole tail went out; otherwise the partial
    // file is unlinked. renameat replaces a link or FIFO at the target name without opening it; if
    // a directory stands there, the rename fails and the new file is removed.
    if (fd.close() != 0 || !left.empty() ||
        ::renameat(dir.get(), part.c_str(), dir.get(), name.c_str()) != 0) {
        ::unlinkat(dir.get(), part.c_str(), 0);
    }
}

// The reason for a namespace the run went without, in the kernel's words.
std::string isolation_reason(int error) {
    // This value is the project's own marker, so it is answered before strerror, which knows the
    // system's errno values.
    if (error == detail::kNamespacesTurnedOff) return "turned off";
    return std::strerror(error);
}

// A run that went without some of its namespaces says so, each time: on standard error, and in
// the import job's diagnostics.
Result<void> report_isolation(const WorkerLaunch& launch, const RunIsolation& isolation,
                              model::ImportSink* sink) {
    if (!isolation.reduced()) return {};
    std::string log;
    std::string message;
    // Appends one clause to both texts, and nothing for error 0. The first clause starts with a
    // space and later ones with a comma, giving " without X (reason), with Y (reason)" right after
    // "runs".
    const auto add = [&](int error, const char* what, const char* russian) {
        if (error == 0) return;
        log +=
            (log.empty() ? " " : ", ") + std::string(what) + " (" + isolation_reason(error) + ")";
        message += (message.empty() ? " " : ", ") + std::string(russian);
    };
    add(isolation.namespaces, "without a user and PID namespace of its own",
        "без своего пространства процессов");
    // Without the namespaces, spawn_worker_process puts their error into file_view as well, so
    // listing the other two would repeat one cause. They are named when the namespaces were made
    // but the network or the file view was not.
    if (isolation.namespaces == 0) {
        add(isolation.network, "without a network namespace of its own", "без своей сети");
        add(isolation.file_view, "with the system's mounts and /proc in view",
            "с видом на всю файловую систему");
    }
    // Printed before the sink is looked at, so runs without one, such as exports and inspections,
    // leave this line too.
    std::fprintf(stderr, "wordmere-zuno: worker %s runs%s\n", launch.module_ref.id.c_str(),
                 log.c_str());
    if (sink == nullptr) return {};
    // An error from the sink goes back to run_worker, which then returns it before either reader
    // thread is started.
    return sink->diagnostic(model::ImportDiagnostic{
        std::string(model::code::worker_isolation_reduced),
        "Модуль запущен с ослабленной изоляцией:" + message, std::nullopt, std::nullopt});
}

// A new ".worker-outbox-" folder with six random letters or digits in `job_folder`.
Result<std::filesystem::path> create_outbox(const std::filesystem::path& job_folder) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Each pass draws a fresh name. Failing randomness or any mkdir error other than EEXIST ends
    // the loop at once, since another name would not help.
    for (std::size_t attempt = 0; attempt < kOutboxAttempts; ++attempt) {
        std::array<std::byte, 6> bytes{};
        if (!base::random_bytes(bytes)) return std::unexpected(random_failed());
        std::string name(contracts::wire::kWorkerOutboxPrefix);
        // Each byte picks one character by its remainder modulo 62: byte 200 gives 200 % 62 = 14,
        // the letter 'O'.
        for (const auto b : bytes)
            name += kAlphabet[static_cast<std::size_t>(b) % kAlphabet.size()];
        auto path = job_folder / name;
        // mkdir is both the test and the claim: it fails with EEXIST if anything, even a dangling
        // link, holds the name, so two runs cannot get the same folder. Mode 0700 keeps other
        // users out.
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) return std::unexpected(AppError::from_errno(errno));
    }
    return std::unexpected(AppError::from_errno(EEXIST));
}

// An import source's files, to be read.
WorkerAccess source_access(const StoredSource& source) {
    // Fills the read list alone; callers add what may be written.
    WorkerAccess access;
    access.read.push_back(source.main);
    access.read.insert(access.read.end(), source.attachments.begin(), source.attachments.end());
    return access;
}

// Removes the folder with all its contents on every way out of the owner's scope. The error_code
// overload keeps a failed removal from throwing out of the destructor.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

// Hashes module.json through an open descriptor, so the digest is of one file even if the name is
// replaced meanwhile.
Result<std::string> manifest_digest(const std::filesystem::path& module_root) {
    const auto path = module_root / "module.json";
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::unexpected(AppError::from_errno(errno));
    auto digest = base::sha256_of_fd(fd.get());
    if (!digest) {
        // A system_category value is an errno and keeps its meaning for the caller; an error of
        // any other category has no errno to pass on and becomes an internal error.
        if (digest.error().category() == std::system_category()) {
            return std::unexpected(AppError::from_errno(digest.error().value()));
        }
        return std::unexpected(AppError::internal_error());
    }
    return std::move(digest->hex);
}

// Blocks until the worker is gone. The alternative held by the returned WorkerResult has to match
// spec.start_type, because the callers below unpack it with std::get.
Result<WorkerResult> run_worker(const WorkerLaunch& launch, WorkerRunSpec spec) {
    if (auto ok = spec.cancel.check(); !ok) return std::unexpected(ok.error());
    auto job_id = base::new_uuid_v4();
    if (!job_id) return std::unexpected(random_failed());
    auto nonce = base::new_uuid_v4();
    if (!nonce) return std::unexpected(random_failed());
    auto digest = manifest_digest(launch.module_root);
    if (!digest) return std::unexpected(std::move(digest.error()));

    const auto program = launch.module_root / launch.entrypoint;
    std::error_code ec;
    // Both paths are resolved before the comparison, so neither ".." nor a link can lead out
    // unnoticed: an entrypoint "bin/run" that links to "/usr/bin/env" resolves outside the root
    // and is refused. An entrypoint of "." resolves to the root itself, hence the equality test.
    const auto resolved = std::filesystem::canonical(program, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    const auto root = std::filesystem::canonical(launch.module_root, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    if (!detail::lies_under(resolved, root) || resolved == root) {
        return model::fail(model::code::worker_entrypoint_invalid, "Entrypoint вне пакета");
    }

    ProcessSpec process_spec;
    process_spec.program = program;
    // These start at argv[1]; spawn_worker_process puts the program's path in front.
    process_spec.args = {"--job", *job_id,         "--nonce",
                         *nonce,  "--module-root", launch.module_root.string()};
    if (spec.start_type == "inspect_archive") {
        process_spec.args.emplace_back("--operation");
        process_spec.args.emplace_back("inspect_archive");
    }
    process_spec.working_folder = spec.working_folder;
    process_spec.module_root = launch.module_root;
    process_spec.access = std::move(spec.access);
    // The working folder is made writable here for every kind of run, so callers list just the
    // additional folders. spec.access has been moved from by now and must not be read later.
    process_spec.access.write.push_back(spec.working_folder);
    // Taken before the spawn, so time measured from it includes the start of the process.
    const auto launched = Clock::now();
    auto process = spawn_worker_process(process_spec);
    if (!process) return std::unexpected(std::move(process.error()));
    if (auto told = report_isolation(launch, process->isolation(),
                                     spec.import ? spec.import->sink : nullptr);
        !told) {
        return std::unexpected(std::move(told.error()));
    }

    // Shared ownership: each thread's closure holds its own reference, next to the one kept here
    // for the stop flag and the tail.
    auto shared = std::make_shared<detail::RunShared>(launched);
    auto [sender, receiver] = base::make_channel<detail::PumpMessage>(kMessageChannelCapacity);
    auto pump = base::spawn("wm-worker-out", [out = std::move(process->output()), id = *job_id,
                                              shared, tx = std::move(sender)]() mutable {
        detail::pump_worker_stdout(std::move(out), std::move(id), std::move(shared), std::move(tx));
    });
    auto capture =
        base::spawn("wm-worker-err", [err = std::move(process->error()), shared]() mutable {
            detail::capture_worker_stderr(std::move(err), std::move(shared));
        });

    // The result that stands if either thread failed to start. Supervision is then skipped, but
    // the teardown below still runs.
    Result<WorkerResult> result = std::unexpected(
        AppError::make(model::code::worker_spawn_failed, "Не удалось запустить поток worker"));
    // FrameWriter gets the bare descriptor number, so this owner has to stay open until
    // supervise_worker has returned.
    base::UniqueFd input = std::move(process->input());
    if (pump && capture) {
        FrameWriter writer(*job_id, input.get());
        detail::LoopContext context{launch,  spec,   writer,  receiver,
                                    *shared, *nonce, *digest, launched};
        result = detail::supervise_worker(context);
    }

    // Teardown, whatever the outcome: the input closed, the group killed and the worker reaped,
    // then the readers stopped and joined.
    input.reset();
    // Closes the control pipe and waits for the reaper, which kills and reaps the run's processes
    // first. With them go their ends of stdout and stderr, so the reader threads are not left
    // waiting for output.
    process->terminate();
    shared->stop.store(true, std::memory_order_release);
    // Nobody takes messages once supervision is over, so the channel is closed before the join; a
    // full one could otherwise hold the pump.
    receiver.close();
    if (pump) (void)pump->wait();
    if (capture) (void)capture->wait();
    // The capture thread has been joined, so the tail no longer grows. Errors returned before the
    // threads were started leave no file.
    if (!result) {
        const auto tail = shared->tail.copy();
        if (!tail.empty()) write_stderr_file(spec.stderr_folder, *nonce, tail);
    }
    return result;
}

// job_root is the folder the worker delivers into: the outbox for an import, the scratch folder
// for an inspection.
ImportStartBody build_import_start_body(const StoredSource& source, const ImportOptions& options,
                                        const std::filesystem::path& job_root) {
    ImportStartBody body;
    body.main = NativePathV1::from_path(source.main);
    for (const auto& a : source.attachments)
        body.attachments.push_back(NativePathV1::from_path(a));
    body.job_root = NativePathV1::from_path(job_root);
    body.scratch_dir = NativePathV1::from_path(source.scratch_dir);
    body.options = options;
    body.archive_member = source.archive_member;
    return body;
}

Result<ImportSummary> run_import_worker(const WorkerLaunch& launch, const StoredSource& source,
                                        const ImportOptions& options, model::ImportSink& sink,
                                        const CancelToken& cancel,
                                        std::optional<CanaryBudget> budget,
                                        std::optional<RunTimeLimit> time_limit) {
    if (auto ok = cancel.check(); !ok) return std::unexpected(ok.error());
    const auto& scratch = source.scratch_dir;
    // Refuses "", "/" and a bare "scratch", none of which names a folder inside a job folder.
    // "/jobs/7/scratch" passes and gives the job folder "/jobs/7".
    if (scratch.relative_path().empty() || !scratch.has_parent_path()) {
        return model::fail(model::code::worker_grant_invalid, "Не задан каталог задачи");
    }
    const auto job_folder = scratch.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(job_folder, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    // The scratch folder made here, so that the worker's right to it holds from its start.
    std::filesystem::create_directories(scratch, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    auto outbox = create_outbox(job_folder);
    if (!outbox) return std::unexpected(std::move(outbox.error()));
    // Declared right after the outbox is made, so each later return removes it. Whatever is still
    // inside when run_worker returns is lost.
    RemoveOnExit remove{*outbox};

    WorkerRunSpec spec;
    spec.start_type = "start";
    spec.start_body = build_import_start_body(source, options, *outbox).to_json_value();
    spec.contract_key = "import_contract";
    spec.working_folder = *outbox;
    spec.stderr_folder = scratch;
    // The outbox (the working folder) and the scratch folder, never the rest of the job folder:
    // the Core builds its package there.
    spec.access = source_access(source);
    spec.access.write.push_back(scratch);
    // The sink is held by plain pointer; this is enough because run_worker does not return before
    // the run is over.
    spec.import = ImportRun{*outbox, &sink, budget};
    spec.cancel = cancel;
    spec.time_limit = std::move(time_limit);
    auto result = run_worker(launch, std::move(spec));
    if (!result) return std::unexpected(std::move(result.error()));
    return std::get<ImportSummary>(std::move(*result));
}

// Works in the scratch folder itself, with no outbox, sink or time limit. The folder is not
// created here and must exist, since the worker changes into it before exec and a failure there
// fails the spawn.
Result<std::vector<std::string>> run_inspect_worker(const WorkerLaunch& launch,
                                                    const StoredSource& source,
                                                    const ImportOptions& options,
                                                    const CancelToken& cancel) {
    WorkerRunSpec spec;
    spec.start_type = "inspect_archive";
    spec.start_body = build_import_start_body(source, options, source.scratch_dir).to_json_value();
    spec.contract_key = "import_contract";
    spec.working_folder = source.scratch_dir;
    spec.stderr_folder = source.scratch_dir;
    spec.access = source_access(source);
    spec.cancel = cancel;
    auto result = run_worker(launch, std::move(spec));
    if (!result) return std::unexpected(std::move(result.error()));
    return std::get<std::vector<std::string>>(std::move(*result));
}

Result<ExportResultV1> run_export_worker(const WorkerLaunch& launch, const ExportStartBody& body,
                                         const std::filesystem::path& output,
                                         const CancelToken& cancel,
                                         std::optional<RunTimeLimit> time_limit) {
    WorkerRunSpec spec;
    spec.start_type = "start_export";
    spec.start_body = body.to_json_value();
    spec.contract_key = "export_contract";
    spec.working_folder = output;
    spec.stderr_folder = output;
    // The package is the one path added for reading; the output folder becomes writable through
    // being the working folder.
    if (auto package = NativePathV1::to_path(body.package)) spec.access.read.push_back(*package);
    spec.cancel = cancel;
    spec.time_limit = std::move(time_limit);
    auto result = run_worker(launch, std::move(spec));
    if (!result) return std::unexpected(std::move(result.error()));
    return std::get<ExportResultV1>(std::move(*result));
}

}  // namespace wordmere::worker
