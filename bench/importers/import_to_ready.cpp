/*
 * Times one dictionary import from start_import to the event that reports it ready, inside a real
 * library service on a throwaway profile. Both back-ends give their base class a binding built
 * from the worker's launch data, so import_to_ready can drive either through the same steps. The
 * locks are taken before the service opens, and the events are subscribed to before the job
 * starts. A failed step ends the process instead of giving a time.
 */
#include "import_to_ready.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>

#include "wordmere/library/library_service.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

library::ModuleBinding binding_of(const worker::WorkerLaunch& launch) {
    library::ModuleBinding b;
    b.module_ref = launch.module_ref;
    b.worker_protocol = 1;
    b.import_contract = 1;
    return b;
}

// The flock lasts as long as the open file, so the caller must keep the returned descriptor. A
// lock held elsewhere aborts at once instead of waiting.
base::UniqueFd lock(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) std::abort();
    return fd;
}

// What a profile's files hold, the dictionary's package among them.
std::uint64_t folder_bytes(const fs::path& folder) {
    std::uint64_t out = 0;
    std::error_code ec;
    // An error ends the walk and keeps the sum so far, so a missing folder gives 0.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code size_ec;
        const auto size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
        if (!size_ec) out += size;
    }
    return out;
}

}  // namespace

InProcessBackend::InProcessBackend(const worker::WorkerLaunch& launch, Read read)
    : BenchBackend(binding_of(launch)), read_(std::move(read)) {}

// The base is initialised before launch_, so binding_of reads the launch before it is moved from.
WorkerRuntimeBackend::WorkerRuntimeBackend(worker::WorkerLaunch launch)
    : BenchBackend(binding_of(launch)), launch_(std::move(launch)) {}

model::Result<library::ImportSummary> WorkerRuntimeBackend::run_import(
    const library::ImportBinding&, const library::StoredSource& source,
    const library::ImportOptions& options, model::ImportSink& sink,
    const model::CancelToken& cancel) {
    return worker::run_import_worker(launch_, source, options, sink, cancel);
}

double import_to_ready(std::shared_ptr<BenchBackend> backend, const fs::path& main,
                       const std::vector<fs::path>& attachments, std::uint64_t* profile_bytes) {
    storage::testing::TempFolder dir;
    const fs::path profile = dir / "profile";
    fs::create_directories(profile);
    double seconds = 0;
    {
        library::OpenedProfile opened;
        opened.folder = profile;
        opened.profile_lock = lock(dir / "profile.lock");
        opened.host_lock = lock(profile / "host.lock");
        auto service = library::LibraryService::open(std::move(opened), true, backend, {});
        if (!service) die("open", service.error().to_text());
        library::StoredSource s;
        s.main = main;
        s.attachments = attachments;
        auto selection = service->register_import_selection_default(s);
        if (!selection) die("select", selection.error().to_text());
        // Subscribed before the start, so that even the job's first events reach this loop.
        auto events = service->subscribe_events();
        const auto start = Clock::now();
        auto job = service->start_import({1, *selection, std::nullopt, {}}, backend->binding());
        if (!job) die("start", job.error().to_text());
        for (;;) {
            // The 30 minutes limit the wait for each event, not the whole import.
            auto e = events.recv_for(std::chrono::minutes(30));
            if (!e) die("job", "no event");
            if (records::is_final_stage(e->stage)) {
                if (e->stage != records::JobStage::ready) die("job", e->error->to_text());
                break;
            }
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Measured once the service is closed and its files are still.
    if (profile_bytes != nullptr) *profile_bytes = folder_bytes(profile);
    return seconds;
}

}  // namespace wordmere::bench
