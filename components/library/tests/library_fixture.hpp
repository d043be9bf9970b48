#pragma once

// What the library's tests share: a profile folder locked as the profile side would hand it
// over, a service opened on it, and a scripted import back-end that delivers made-up records.

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "job_records.hpp"
#include "state.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::library::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace code = model::code;

// Opens `path` (created when missing) close-on-exec and takes its lock without waiting.
inline base::UniqueFd lock_file(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd) << path;
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0) << path;
    return fd;
}

// The lock file beside a profile folder.
inline fs::path profile_lock_path(const fs::path& folder) {
    return folder.parent_path() / (folder.filename().string() + ".lock");
}

// Writes a file, making its folders first.
inline void put_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    storage::testing::write_file(path, bytes);
}

inline OpenedProfile lock_profile(const fs::path& folder) {
    fs::create_directories(folder);
    OpenedProfile p;
    p.folder = folder;
    p.profile_lock = lock_file(profile_lock_path(folder));
    p.host_lock = lock_file(folder / "host.lock");
    return p;
}

// Whether another open file description could take the lock now.
inline bool lock_is_free(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return true;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    ::flock(fd.get(), LOCK_UN);
    return true;
}

// Tests never wait the product's times.
inline LibraryOptions quick_options() {
    LibraryOptions o;
    o.typo_wait = 20ms;
    o.progress_interval = 0ms;
    return o;
}

// A gate an import script waits at until the test opens it (or the job is cancelled).
class Latch {
  public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // Waits until opened or cancelled; true when opened.
    bool wait(const CancelToken& token) {
        std::unique_lock lock(mutex_);
        while (!open_) {
            if (token.is_cancelled()) return false;
            cv_.wait_for(lock, 5ms);
        }
        return true;
    }
    // Counts arrivals so that a test can wait until the script is inside.
    void arrive() {
        {
            std::lock_guard lock(mutex_);
            ++arrived_;
        }
        cv_.notify_all();
    }
    void wait_arrived(int count = 1) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return arrived_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    int arrived_ = 0;
};

// An entry with one primary headword; its article names it.
inline model::ImportedEntry make_entry(std::size_t i, const std::string& stem = "word") {
    model::ImportedEntry e;
    const std::string word = stem + std::to_string(i);
    e.source_id = "s" + std::to_string(i);
    e.source_name = "fake.dsl";
    e.source_line = i + 1;
    e.raw_headwords = {word};
    e.headwords = {{word, word, model::HeadwordKind::primary}};
    e.display_headword = word;
    e.html = "<p>" + word + " means " + std::to_string(i) + "</p>";
    e.zones = {{model::ZoneKind::definition, "meaning of " + word, std::nullopt}};
    e.source_fingerprint = "f" + std::to_string(i);
    return e;
}

// The importer's side of one run, given the sink and the job's token.
using ImportScript = std::function<Result<ImportSummary>(model::ImportSink&, const CancelToken&)>;

// `n` entries and a title, then the summary.
inline ImportScript entries_script(std::size_t n, std::string stem = "word") {
    return [n, stem](model::ImportSink& sink, const CancelToken& token) -> Result<ImportSummary> {
        model::DictionaryMetadata meta;
        meta.title = "Fake " + stem;
        if (auto r = sink.metadata(meta); !r) return std::unexpected(r.error());
        for (std::size_t i = 0; i < n; ++i) {
            if (auto r = token.check(); !r) return std::unexpected(r.error());
            if (auto r = sink.entry(make_entry(i, stem)); !r) return std::unexpected(r.error());
        }
        return ImportSummary{n, 0, 0};
    };
}

// A back-end that resolves one module binding, accepts every binding unless told otherwise,
// and runs the next script of its list (the last one again when the list is used up).
class FakeImportBackend final : public ImportBackend {
  public:
    static ModuleBinding module_binding(std::string id = "xq.test.import.dsl") {
        ModuleBinding b;
        b.module_ref.id = std::move(id);
        b.module_ref.version = contracts::Version{1, 0, 0, {}, {}};
        b.module_ref.target = "x86_64-unknown-linux-gnu";
        b.module_ref.archive_sha256 = std::string(64, 'a');
        b.worker_protocol = 1;
        b.import_contract = 1;
        return b;
    }

    Result<std::vector<SourceFilter>> source_filters(std::string_view) override {
        return std::vector<SourceFilter>{};
    }
    Result<ImportBinding> resolve_importer(std::string_view) override { return binding; }
    Result<void> check_binding(const ImportBinding&) override {
        std::lock_guard lock(mutex);
        if (check_failure) return std::unexpected(*check_failure);
        return {};
    }
    Result<std::optional<ArchiveListing>> inspect_archive(const ImportBinding&, const StoredSource&,
                                                          const ImportOptions&,
                                                          const CancelToken&) override {
        return std::optional<ArchiveListing>();
    }
    Result<ImportSummary> run_import(const ImportBinding&, const StoredSource& source,
                                     const ImportOptions&, model::ImportSink& sink,
                                     const CancelToken& token) override {
        ImportScript script;
        {
            std::lock_guard lock(mutex);
            sources_seen.push_back(source);
            if (scripts.empty()) return ImportSummary{};
            script = scripts.size() > 1 ? scripts[runs] : scripts.front();
            if (scripts.size() > 1 && runs + 1 < scripts.size()) ++runs;
            ++calls;
        }
        return script(sink, token);
    }

    void set_scripts(std::vector<ImportScript> list) {
        std::lock_guard lock(mutex);
        scripts = std::move(list);
        runs = 0;
    }
    int call_count() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::mutex mutex;
    ImportBinding binding = module_binding();
    std::optional<AppError> check_failure;
    std::vector<ImportScript> scripts;
    std::vector<StoredSource> sources_seen;
    std::size_t runs = 0;
    int calls = 0;
};

// A profile in a fresh temporary folder, and the service opened on it.
class LibraryTest : public ::testing::Test {
  protected:
    fs::path folder() const { return dir_.path() / "profile"; }

    Result<LibraryService> open(bool dsl_allowed = true,
                                std::optional<LibraryOptions> options = std::nullopt) {
        return LibraryService::open(lock_profile(folder()), dsl_allowed, backend,
                                    options.value_or(quick_options()));
    }
    LibraryService& service() {
        if (!service_) {
            auto s = open();
            EXPECT_TRUE(s) << (s ? "" : s.error().to_text());
            service_.emplace(std::move(*s));
        }
        return *service_;
    }
    void close() { service_.reset(); }
    detail::LibraryState& state() { return service().state(); }

    // A source file in the test folder, and a selection of it.
    fs::path write_source(const std::string& name, const std::string& text = "source") {
        const fs::path p = dir_.path() / name;
        put_file(p, text);
        return p;
    }
    std::string select(const fs::path& main) {
        StoredSource s;
        s.main = main;
        auto id = service().register_import_selection_default(s);
        EXPECT_TRUE(id) << (id ? "" : id.error().to_text());
        return id.value_or("");
    }
    records::ImportRequest request(const std::string& selection,
                                   std::optional<std::string> target = std::nullopt) {
        return {1, selection, std::move(target), {}};
    }

    // Polls the stored job until `done` holds for it (or gives up after a long while).
    StoredJob wait_job(const std::string& job_id,
                       const std::function<bool(const StoredJob&)>& done) {
        for (int i = 0; i < 6000; ++i) {
            auto job = service().load_job(job_id);
            if (job && done(*job)) return *job;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "job " << job_id << " did not get there";
        return service().load_job(job_id).value_or(StoredJob{});
    }
    StoredJob wait_finished(const std::string& job_id) {
        return wait_job(
            job_id, [](const StoredJob& j) { return records::is_final_stage(j.snapshot.stage); });
    }

    // Starts an import of a fresh source file with the back-end's binding; the job id.
    std::string start_job(std::optional<std::string> target = std::nullopt) {
        const std::string selection =
            select(write_source("src" + std::to_string(++sources_) + ".dsl"));
        auto job = service().start_import(request(selection, std::move(target)), backend->binding);
        EXPECT_TRUE(job) << (job ? "" : job.error().to_text());
        return job.value_or("");
    }
    // Imports `n` entries to the end; the finished job, which should be ready.
    StoredJob import_ready(std::size_t n, const std::string& stem = "word",
                           std::optional<std::string> target = std::nullopt) {
        backend->set_scripts({entries_script(n, stem)});
        auto job = wait_finished(start_job(std::move(target)));
        EXPECT_EQ(job.snapshot.stage, records::JobStage::ready)
            << (job.snapshot.error ? job.snapshot.error->to_text() : "");
        return job;
    }
    // Changes a stored job as the job-record update does (raising its sequence).
    StoredJob edit_job(const std::string& job_id, const std::function<void(StoredJob&)>& change) {
        auto job = detail::update_job_record(
            state(), job_id, [&](StoredJob& j, detail::RecordSave&) -> Result<void> {
                change(j);
                return {};
            });
        EXPECT_TRUE(job) << (job ? "" : job.error().to_text());
        return job.value_or(StoredJob{});
    }
    // Polls until `done` holds (or gives up after a long while); whether it did.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 6000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }
    fs::path version_dir(const StoredJob& job) {
        return folder() / "packages" / job.snapshot.dictionary_id / job.snapshot.dictionary_version;
    }
    fs::path job_dir(const std::string& job_id) { return folder() / "staging" / job_id; }

    storage::testing::TempFolder dir_;
    std::shared_ptr<FakeImportBackend> backend = std::make_shared<FakeImportBackend>();
    std::optional<LibraryService> service_;
    int sources_ = 0;
};

// A script that waits at `latch` (arriving first) and then runs `then`; cancelled meanwhile, it
// answers "cancelled".
inline ImportScript latched_script(std::shared_ptr<Latch> latch, ImportScript then) {
    return
        [latch, then](model::ImportSink& sink, const CancelToken& token) -> Result<ImportSummary> {
            latch->arrive();
            if (!latch->wait(token)) return std::unexpected(CancelToken::cancelled_error());
            return then(sink, token);
        };
}

// A script that fails at once with `error`.
inline ImportScript failing_script(AppError error) {
    return [error](model::ImportSink&, const CancelToken&) -> Result<ImportSummary> {
        return std::unexpected(error);
    };
}

}  // namespace wordmere::library::testing
