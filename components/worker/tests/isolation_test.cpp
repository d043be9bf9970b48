// What a run keeps to itself in both namespace modes (the run's own namespaces, and the fallback
// an older kernel or a used-up namespace quota leaves): hostile workers met by the library's
// import jobs, what a run sees of the machine, and a fallback said by every run that takes it.
// The confinement's tests run again as an ordinary user and without namespaces (rerun.hpp).

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "rerun.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/model/codes/worker.hpp"
#include "wordmere/worker/import_backend.hpp"
#include "worker_fixture.hpp"

namespace wordmere::worker {
namespace {

using namespace test;
namespace fs = std::filesystem;

// A child started without namespaces turns them off before its first test.
class NamespacesFromEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* v = std::getenv(kNamespacesVariable);
        if (v != nullptr && std::string_view(v) == "off") set_run_namespaces(false);
    }
};
const auto* const namespaces_from_environment =
    ::testing::AddGlobalTestEnvironment(new NamespacesFromEnvironment);

enum class Mode { namespaces, fallback };

std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::namespaces ? "WithTheRunsNamespaces" : "WithoutThem";
}

// Each test in both modes; the first where the kernel gives this user the namespaces.
class Isolation : public ::testing::TestWithParam<Mode> {
  protected:
    void SetUp() override {
        if (GetParam() == Mode::fallback) {
            set_run_namespaces(false);
            return;
        }
        if (!run_namespaces()) GTEST_SKIP() << "workers run without namespaces (turned off)";
        if (const auto gap = confinement_support().namespace_gap(); !gap.empty()) {
            GTEST_SKIP() << "workers run " << gap;
        }
    }
    void TearDown() override {
        if (GetParam() == Mode::fallback && !in_rerun()) set_run_namespaces(true);
    }
};

// The library service on a profile of its own, importing through the module back-end from a
// registry of test modules.
class Library {
  public:
    explicit Library(std::initializer_list<const TestModule*> modules) {
        for (const auto* m : modules)
            modules_->add(*m);
        const auto folder = dir_ / "profile";
        fs::create_directories(folder);
        library::OpenedProfile profile;
        profile.folder = folder;
        profile.profile_lock = lock(dir_ / "profile.lock");
        profile.host_lock = lock(folder / "host.lock");
        library::LibraryOptions options;
        options.typo_wait = 20ms;
        options.progress_interval = 0ms;
        auto opened = library::LibraryService::open(
            std::move(profile), true, std::make_shared<ModuleImportBackend>(modules_), options);
        if (!opened) throw std::runtime_error(opened.error().to_text());
        service_.emplace(std::move(*opened));
    }

    fs::path profile() const { return dir_ / "profile"; }

    // One import job of a new source through `module`, until it ends (or a long while passes:
    // a job that never ends is the failure).
    records::StoredJob import(const TestModule& module) {
        const auto source = dir_ / ("source-" + std::to_string(++sources_) + ".dsl");
        write_file(source, "#NAME \"Тест\"\n");
        records::StoredSource s;
        s.main = source;
        auto selection = service_->register_import_selection_default(s);
        if (!selection) throw std::runtime_error(selection.error().to_text());
        auto job = service_->start_import(records::ImportRequest{1, *selection, std::nullopt, {}},
                                          library::ModuleBinding{module.ref(), 1, 1});
        if (!job) throw std::runtime_error(job.error().to_text());
        for (int i = 0; i < 12000; ++i) {
            auto stored = service_->load_job(*job);
            if (stored && records::is_final_stage(stored->snapshot.stage)) return *stored;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "job " << *job << " did not end";
        return service_->load_job(*job).value_or(records::StoredJob{});
    }

  private:
    static base::UniqueFd lock(const fs::path& path) {
        base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            throw std::runtime_error("no lock");
        }
        return fd;
    }

    TempDir dir_;
    std::shared_ptr<FakeModules> modules_ = std::make_shared<FakeModules>();
    std::optional<library::LibraryService> service_;
    int sources_ = 0;
};

TestModule module_named(const std::string& id, const std::string& scenario) {
    return TestModule(scenario, {}, [&](auto& m) { m.module_id = id; });
}

// The failed run's stderr files anywhere in `folder`: their contents, each a regular file.
std::vector<std::string> stderr_files(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const auto name = e.path().filename().string();
        if (!name.starts_with("worker-") || !name.ends_with(".stderr")) continue;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.path()))) << e.path();
        out.push_back(read_file(e.path()));
    }
    return out;
}

// A worker that puts a FIFO where the Core writes its stderr file ends its job with its own
// error, and the next job of the queue runs. A confined worker cannot even make the FIFO.
TEST_P(Isolation, AFifoAtTheStderrNameStopsNeitherTheJobNorTheQueue) {
    const auto hostile = module_named("xq.test.fifo", "stderr_fifo");
    const auto good = module_named("xq.test.good", "import");
    Library library({&hostile, &good});
    const auto failed = library.import(hostile);
    ASSERT_EQ(failed.snapshot.stage, records::JobStage::failed);
    ASSERT_TRUE(failed.snapshot.error.has_value());
    EXPECT_EQ(failed.snapshot.error->code, "source_broken");
    const auto logs = stderr_files(library.profile());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find("fifo: Function not implemented\nthe worker's last words\n"),
              std::string::npos)
        << logs[0];
    const auto next = library.import(good);
    EXPECT_EQ(next.snapshot.stage, records::JobStage::ready)
        << (next.snapshot.error ? next.snapshot.error->to_text() : "");
}

// Where nothing keeps the worker from making the FIFO (no system-call filter), the Core writes
// the stderr file in its place, and never waits on it.
TEST(IsolationUnconfined, AFifoAtTheStderrNameIsReplacedNotOpened) {
    UnconfinedWorkers unconfined;
    const auto hostile = module_named("xq.test.fifo", "stderr_fifo");
    const auto good = module_named("xq.test.good", "import");
    Library library({&hostile, &good});
    const auto failed = library.import(hostile);
    ASSERT_EQ(failed.snapshot.stage, records::JobStage::failed);
    EXPECT_EQ(failed.snapshot.error.value_or(AppError{}).code, "source_broken");
    const auto logs = stderr_files(library.profile());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "fifo: made\nthe worker's last words\n");
    EXPECT_EQ(library.import(good).snapshot.stage, records::JobStage::ready);
}

// The archive inspection and the export write the same file, in their own folders.
TEST(IsolationUnconfined, InspectionAndExportRunsAreNotHeldByAFifo) {
    UnconfinedWorkers unconfined;
    TestModule module("stderr_fifo");
    JobFolder job;
    std::filesystem::create_directories(job.scratch());
    auto listed = run_inspect_worker(module.launch(quick_limits()), job.source(), ImportOptions{},
                                     CancelToken{});
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().code, "source_broken");
    EXPECT_EQ(stderr_files(job.scratch()),
              std::vector<std::string>{"fifo: made\nthe worker's last words\n"});

    TempDir output;
    ExportStartBody body;
    body.package = contracts::wire::NativePathV1::from_path(job.dir.path());
    body.dictionary_id = "d";
    body.dictionary_version = "1";
    body.content_sha256 = std::string(64, 'a');
    body.output = contracts::wire::NativePathV1::from_path(output.path());
    auto exported =
        run_export_worker(module.launch(quick_limits()), body, output.path(), CancelToken{});
    ASSERT_FALSE(exported.has_value());
    EXPECT_EQ(exported.error().code, "source_broken");
    EXPECT_EQ(stderr_files(output.path()),
              std::vector<std::string>{"fifo: made\nthe worker's last words\n"});
}

// Standard error of this process, into a file while it lives.
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        return read_file(file_);
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    fs::path file_ = dir_ / "stderr";
    int saved_ = -1;
};

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each run without its namespaces says so, on standard error and in its job's diagnostics; a run
// with them says nothing.
TEST_P(Isolation, EveryRunThatFallsBackSaysSo) {
    const auto module = module_named("xq.test.good", "import");
    Library library({&module});
    StderrCapture captured;
    std::vector<records::StoredJob> jobs = {library.import(module), library.import(module)};
    const auto log = captured.text();
    const bool fallback = GetParam() == Mode::fallback;
    for (const auto& job : jobs) {
        EXPECT_EQ(job.snapshot.stage, records::JobStage::ready);
        std::size_t said = 0;
        for (const auto& d : job.snapshot.diagnostics) {
            if (d.code != model::code::worker_isolation_reduced) continue;
            ++said;
            EXPECT_EQ(d.message,
                      "Модуль запущен с ослабленной изоляцией: без своего пространства процессов");
        }
        EXPECT_EQ(said, fallback ? 1u : 0u);
    }
    const std::string line =
        "wordmere-zuno: worker xq.test.good runs without a user and PID namespace of its own";
    EXPECT_EQ(count_of(log, line), fallback ? 2u : 0u) << log;
}

// The lines of a /proc table below its header.
std::size_t rows(const std::string& table) {
    const auto lines = count_of(table, "\n");
    return lines > 0 ? lines - 1 : 0;
}

// With its namespaces, the run sees its own sockets (none) and its own mounts only; without
// them it sees the machine's, as its fallback said.
TEST_P(Isolation, TheRunSeesItsOwnSocketsAndMounts) {
    Listener listener;
    JobFolder job;
    std::filesystem::create_directories(job.scratch());
    TestModule module("report_view");
    RecordingSink sink;
    auto r = run_import_worker(module.launch(quick_limits()), job.source(), ImportOptions{}, sink,
                               CancelToken{});
    ASSERT_TRUE(r.has_value()) << r.error().to_text();
    const auto tcp = read_file(job.scratch() / "net-tcp");
    const auto unix_sockets = read_file(job.scratch() / "net-unix");
    const auto mounts = read_file(job.scratch() / "mounts");
    ASSERT_FALSE(tcp.empty());
    ASSERT_FALSE(mounts.empty());
    if (GetParam() == Mode::fallback) {
        EXPECT_NE(tcp.find(listener.as_listed()), std::string::npos) << tcp;
        return;
    }
    EXPECT_EQ(rows(tcp), 0u) << tcp;
    EXPECT_EQ(rows(read_file(job.scratch() / "net-tcp6")), 0u);
    EXPECT_EQ(rows(unix_sockets), 0u) << unix_sockets;
    // The run's files and the system's programs, and nothing else of the machine.
    std::istringstream lines(mounts);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string device, point;
        fields >> device >> point;
        const bool own = point == "/" || point == "/proc" || point.starts_with("/usr") ||
                         point.starts_with("/lib") || point.starts_with("/bin") ||
                         point.starts_with("/sbin") || point.starts_with("/etc/") ||
                         point.starts_with("/dev/") || point.starts_with("/sys/devices/system") ||
                         point.starts_with(module.folder().string()) ||
                         point.starts_with(job.dir.path().string());
        EXPECT_TRUE(own) << line << "\n" << mounts;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Isolation, ::testing::Values(Mode::namespaces, Mode::fallback),
                         mode_name);

struct Rerun {
    const char* name;
    bool as_ordinary_user;
    bool without_namespaces;
};

void PrintTo(const Rerun& r, std::ostream* os) {
    *os << r.name;
}

class Again : public ::testing::TestWithParam<Rerun> {};

// The confinement's tests and the ones above, again in a child as an ordinary user or without
// the runs' namespaces.
TEST_P(Again, TheConfinementHolds) {
    const auto& r = GetParam();
    if (in_rerun()) GTEST_SKIP() << "already a rerun";
    if (r.as_ordinary_user && ::geteuid() != 0) {
        GTEST_SKIP() << "already an ordinary user: the tests themselves ran as one";
    }
    auto child = rerun_self("Confinement/*:Confinement.*:Runs/*:IsolationUnconfined.*",
                            r.as_ordinary_user, r.without_namespaces);
    ASSERT_NE(child.status, kCannotDropPrivileges) << "the child could not become nobody";
    // The child's skips are its own: this test ran.
    for (auto at = child.output.find("[  SKIPPED ]"); at != std::string::npos;
         at = child.output.find("[  SKIPPED ]", at))
        child.output.replace(at, 12, "[  skipped ]");
    EXPECT_EQ(child.status, 0) << child.output;
    if (child.status == 0) {
        const auto summary = child.output.rfind("[==========]");
        std::cout << child.output.substr(summary == std::string::npos ? 0 : summary);
    }
}

INSTANTIATE_TEST_SUITE_P(Confinement, Again,
                         ::testing::Values(Rerun{"AsAnOrdinaryUser", true, false},
                                           Rerun{"AsAnOrdinaryUserWithoutNamespaces", true, true},
                                           Rerun{"WithoutNamespaces", false, true}),
                         [](const ::testing::TestParamInfo<Rerun>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wordmere::worker
