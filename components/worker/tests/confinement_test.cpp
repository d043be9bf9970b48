// What a confined worker is refused, each time the kernel enforces it, and that a refusal is the
// worker's own failure with the refusal in its stderr file; that the same worker unconfined is
// allowed each; and what it keeps.

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "wordmere/model/codes/worker.hpp"
#include "worker_fixture.hpp"

namespace wordmere::worker {
namespace {

using namespace test;

std::string stderr_file_of(const JobFolder& job) {
    for (const auto& e : std::filesystem::directory_iterator(job.scratch())) {
        if (e.path().extension() == ".stderr") return read_file(e.path());
    }
    return {};
}

enum class Needs { landlock, network, system_calls, root, no_capabilities, run_namespace };

std::string gap(Needs needs) {
    const auto& support = confinement_support();
    switch (needs) {
        case Needs::landlock:
            return support.file_gap();
        case Needs::network:
            return support.network_gap();
        case Needs::system_calls:
            return support.system_call_gap();
        case Needs::root:
            return ::geteuid() == 0 ? std::string()
                                    : "only root can make a file that another user owns";
        case Needs::no_capabilities:
            // An ordinary user outside a namespace of the run keeps a full bounding set.
            if (::geteuid() == 0 || (support.run_namespace && run_namespaces())) return {};
            return run_namespaces() ? support.namespace_gap() : "without namespaces (turned off)";
        case Needs::run_namespace:
            return run_namespaces() ? support.namespace_gap() : "without namespaces (turned off)";
    }
    return {};
}

struct Attempt {
    const char* name;
    const char* what;
    // An absolute path, a path relative to the module folder, "profile/..." (a folder of the
    // user's), "{job}/..." and "{scratch}/..." (the run's job and scratch folders), "{core}" (the
    // Core's pid, also inside a path), or "" (the listener's port).
    std::string target;
    Needs needs;
    const char* why;  // what the stderr file says refused it
    // Unconfined, only root may do it (another process's memory advice needs CAP_SYS_NICE).
    bool unconfined_needs_root = false;
    // What else shows the refusal: in the run's PID namespace the Core has no /proc folder.
    const char* or_why = nullptr;
    // Unconfined, only a user who may make a user namespace may do it.
    bool unconfined_needs_namespaces = false;
};

void PrintTo(const Attempt& a, std::ostream* os) {
    *os << a.name;
}

// `id` as another user's setuid program, inside the module where the worker may execute it.
void make_setuid_id(const std::filesystem::path& at) {
    std::filesystem::copy_file("/usr/bin/id", at);
    if (::chown(at.c_str(), 65534, 65534) != 0 || ::chmod(at.c_str(), 04755) != 0) {
        throw std::runtime_error("cannot make the setuid program");
    }
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// One attempt's run: the user's folder, a job folder holding the Core's package beside the
// worker's scratch folder, and a module that tries it.
struct AttemptRun {
    TempDir profile;  // a folder of the user's, as the profile is
    JobFolder job;
    Listener listener;
    std::optional<TestModule> module;

    explicit AttemptRun(const Attempt& a) {
        write_file(profile / "registry.sqlite", "the user's data");
        std::filesystem::create_directories(job.dir / "package");
        write_file(job.dir / "package/content.sqlite", "the Core's package");
        std::filesystem::create_directories(job.scratch());
        write_file(job.scratch() / "own", "the worker's own file");
        if (::geteuid() == 0) {
            // Another user's file, which only root's rights can read.
            write_file(job.scratch() / "others", "another user's");
            if (::chown((job.scratch() / "others").c_str(), 65534, 65534) != 0 ||
                ::chmod((job.scratch() / "others").c_str(), 0600) != 0) {
                throw std::runtime_error("cannot give the file away");
            }
        }
        std::string target = a.target;
        if (target.empty()) target = std::to_string(listener.port);
        if (target.starts_with("profile/")) target = (profile / target.substr(8)).string();
        replace_all(target, "{job}", job.dir.path().string());
        replace_all(target, "{scratch}", job.scratch().string());
        replace_all(target, "{core}", std::to_string(::getpid()));
        module.emplace("attempt",
                       std::map<std::string, std::string>{{"WORDMERE_TEST_ATTEMPT", a.what},
                                                          {"WORDMERE_TEST_TARGET", target}});
        if (std::string_view(a.what) == "setuid") make_setuid_id(module->folder() / target);
    }

    Result<ImportSummary> run() {
        RecordingSink sink;
        return run_import_worker(module->launch(quick_limits()), job.source(), ImportOptions{},
                                 sink, CancelToken{});
    }
};

const Attempt kRefused[] = {
    // The file system.
    {"ReadingAFileOfTheProfile", "read", "profile/registry.sqlite", Needs::landlock,
     "Permission denied"},
    {"WritingOutsideItsFolders", "write", "profile/planted", Needs::landlock, "Permission denied"},
    {"WritingIntoItsModule", "write", "planted", Needs::landlock, "Permission denied"},
    {"PlantingAFileInTheCoresPackage", "write", "{job}/package/planted", Needs::landlock,
     "Permission denied"},
    {"TruncatingTheCoresDatabase", "write", "{job}/package/content.sqlite", Needs::landlock,
     "Permission denied"},
    {"MovingTheCoresPackageAway", "rename", "{job}/package", Needs::landlock, "Permission denied"},
    {"WritingBesideItsFoldersInTheJobFolder", "write", "{job}/left-over", Needs::landlock,
     "Permission denied"},
    {"ReadingTheCoresEnvironment", "read", "/proc/{core}/environ", Needs::landlock,
     "Permission denied", false, "No such file or directory"},
    {"ReadingTheCoresMemoryMap", "read", "/proc/{core}/maps", Needs::landlock, "Permission denied",
     false, "No such file or directory"},
    {"LoweringItsOomScore", "lower_oom_score", "", Needs::landlock, "Permission denied"},
    // Other processes.
    {"SettingTheCoresLimits", "prlimit", "{core}", Needs::system_calls, "Operation not permitted"},
    {"SettingTheCoresNiceValue", "setpriority", "{core}", Needs::system_calls,
     "Operation not permitted"},
    {"SettingTheCoresInputOutputPriority", "ioprio_set", "{core}", Needs::system_calls,
     "Operation not permitted"},
    {"SettingTheCoresCpus", "sched_setaffinity", "{core}", Needs::system_calls,
     "Operation not permitted"},
    {"SettingTheCoresScheduler", "sched_setscheduler", "{core}", Needs::system_calls,
     "Operation not permitted"},
    {"SettingTheCoresSchedulingParameters", "sched_setparam", "{core}", Needs::system_calls,
     "Operation not permitted"},
    {"SettingTheCoresSchedulingAttributes", "sched_setattr", "{core}", Needs::system_calls,
     "Operation not permitted"},
    // These two take a pidfd, whose process the filter cannot tell: refused for every process
    // (shown on the worker's own, the one pid its namespace lets it name for sure), and so is
    // pidfd_open, which a worker has no use for.
    {"AdvisingOnMemoryThroughAPidfd", "process_madvise", "self", Needs::system_calls,
     "Function not implemented", true},
    {"ReleasingMemoryThroughAPidfd", "process_mrelease", "self", Needs::system_calls,
     "Function not implemented"},
    // File metadata, by path (a file of the user's) and by descriptor (the worker's own).
    {"ChangingTheModeOfAUsersFile", "chmod", "profile/registry.sqlite", Needs::system_calls,
     "Operation not permitted"},
    {"ChangingTheOwnerOfAUsersFile", "chown", "profile/registry.sqlite", Needs::system_calls,
     "Operation not permitted"},
    {"ChangingTheTimesOfAUsersFile", "utimensat", "profile/registry.sqlite", Needs::system_calls,
     "Operation not permitted"},
    {"SettingAnAttributeOfAUsersFile", "setxattr", "profile/registry.sqlite", Needs::system_calls,
     "Operation not permitted"},
    {"ChangingTheModeOfItsOwnFile", "chmod", "{scratch}/own", Needs::system_calls,
     "Operation not permitted"},
    {"SettingAnAttributeOfItsOwnFile", "setxattr", "{scratch}/own", Needs::system_calls,
     "Operation not permitted"},
    {"ChangingTheModeThroughADescriptor", "fchmod", "{scratch}/own", Needs::system_calls,
     "Operation not permitted"},
    {"ChangingTheOwnerThroughADescriptor", "fchown", "{scratch}/own", Needs::system_calls,
     "Operation not permitted"},
    {"ChangingTheTimesThroughADescriptor", "futimens", "{scratch}/own", Needs::system_calls,
     "Operation not permitted"},
    {"SettingAnAttributeThroughADescriptor", "fsetxattr", "{scratch}/own", Needs::system_calls,
     "Operation not permitted"},
    // System V IPC.
    {"MakingAMessageQueue", "msgget", "", Needs::system_calls, "Operation not permitted"},
    {"MakingASemaphoreSet", "semget", "", Needs::system_calls, "Operation not permitted"},
    {"MakingASharedMemorySegment", "shmget", "", Needs::system_calls, "Operation not permitted"},
    // Keyrings: without a user namespace of the run a key would land in the user's own keyring
    // and outlive the run, for any program of the user to be handed.
    {"AddingAKey", "add_key", "", Needs::system_calls, "Function not implemented"},
    {"ReadingAKeyring", "keyctl", "", Needs::system_calls, "Function not implemented"},
    {"RequestingAKey", "request_key", "", Needs::system_calls, "Function not implemented"},
    // Watching which of the user's files are opened and changed.
    {"WatchingTheUsersFolder", "inotify_add_watch", "profile/", Needs::system_calls,
     "Function not implemented"},
    {"WatchingTheFileSystem", "fanotify_init", "", Needs::system_calls, "Function not implemented",
     true},
    // Signals beyond the worker itself: the Core, every process of the user, the worker's group.
    {"SignallingTheCore", "kill", "{core}", Needs::system_calls, "Operation not permitted"},
    {"SignallingEveryProcess", "kill_every_process", "", Needs::system_calls,
     "Operation not permitted"},
    {"SignallingItsGroup", "kill_its_group", "", Needs::system_calls, "Operation not permitted"},
    {"SignallingTheCoresThread", "tgkill", "{core}", Needs::system_calls,
     "Operation not permitted"},
    {"SignallingTheCoresThreadByItsId", "tkill", "{core}", Needs::system_calls,
     "Operation not permitted"},
    {"SignallingThroughAPidfd", "pidfd_send_signal", "{core}", Needs::system_calls,
     "Function not implemented"},
    {"QueueingASignal", "rt_sigqueueinfo", "{core}", Needs::system_calls,
     "Function not implemented"},
    // A FIFO where the Core writes would block the Core's open for ever.
    {"MakingAFifo", "mkfifo", "{scratch}/fifo", Needs::system_calls, "Function not implemented"},
    // Namespaces of its own: every capability again, inside them.
    {"MakingAUserNamespace", "unshare", "", Needs::system_calls, "Function not implemented", false,
     nullptr, true},
    {"CloningIntoAUserNamespace", "clone_into_a_namespace", "", Needs::system_calls,
     "Operation not permitted", false, nullptr, true},
    // clone3 hides its flags from the filter: as if this kernel had none, so that the C library
    // uses clone (ForkingAChild and StartingAThread below).
    {"CloningWithClone3", "clone3", "", Needs::system_calls, "Function not implemented"},
    // A call outside the worker's needs: as if this kernel had none.
    {"MakingASocketPair", "socketpair", "", Needs::system_calls, "Function not implemented"},
    // Privileges.
    {"ConnectingToALoopbackListener", "connect", "", Needs::network, "Permission denied"},
    {"RunningASetuidProgram", "setuid", "payload/id", Needs::root,
     "ran as uid 0, not as its owner 65534"},
    {"HoldingACapability", "capabilities", "", Needs::no_capabilities, "holds no capability"},
    {"ReadingAnotherUsersFileWithRootsRights", "read", "{scratch}/others", Needs::root,
     "Permission denied"},
};

std::string name_of(const ::testing::TestParamInfo<Attempt>& info) {
    return info.param.name;
}

class Refused : public ::testing::TestWithParam<Attempt> {};

TEST_P(Refused, AsTheWorkersOwnFailure) {
    const auto& a = GetParam();
    if (const auto missing = gap(a.needs); !missing.empty()) {
        GTEST_SKIP() << "workers run " << missing;
    }
    AttemptRun run(a);
    auto r = run.run();
    ASSERT_FALSE(r.has_value());
    // The worker's own failure, never the Core's: its code is kept beside.
    EXPECT_EQ(r.error().code, model::code::worker_failed);
    const auto log = stderr_file_of(run.job);
    EXPECT_EQ(r.error().details.value().value("worker_code", ""), "permission_denied") << log;
    EXPECT_NE(log.find("refused: " + std::string(a.what)), std::string::npos) << log;
    // With the run's namespaces, the user's files and the rest of the job folder are not even in
    // the run's view: there is no such file, or the run's root takes none.
    const bool outside_view = a.target.starts_with("profile/") || a.target.starts_with("{job}/");
    const bool in_view_only = outside_view && run_namespaces() && gap(Needs::run_namespace).empty();
    const bool why_shown =
        log.find(a.why) != std::string::npos ||
        (a.or_why != nullptr && log.find(a.or_why) != std::string::npos) ||
        (in_view_only && (log.find("No such file or directory") != std::string::npos ||
                          log.find("Read-only file system") != std::string::npos));
    EXPECT_TRUE(why_shown) << log;
}

INSTANTIATE_TEST_SUITE_P(Confinement, Refused, ::testing::ValuesIn(kRefused), name_of);

// The refusals above come from the confinement, not from the test worker, the folders or the
// kernel: unconfined, the same worker does each of them.
class AllowedUnconfined : public ::testing::TestWithParam<Attempt> {};

TEST_P(AllowedUnconfined, TheSameAttempt) {
    const auto& a = GetParam();
    if (a.needs == Needs::root || a.unconfined_needs_root) {
        if (const auto missing = gap(Needs::root); !missing.empty()) GTEST_SKIP() << missing;
    }
    if (a.unconfined_needs_namespaces) {
        if (const auto missing = gap(Needs::run_namespace); !missing.empty()) {
            GTEST_SKIP() << "workers run " << missing;
        }
    }
    UnconfinedWorkers unconfined;
    AttemptRun run(a);
    auto r = run.run();
    EXPECT_TRUE(r.has_value()) << r.error().to_text() << "\n" << stderr_file_of(run.job);
}

INSTANTIATE_TEST_SUITE_P(Confinement, AllowedUnconfined, ::testing::ValuesIn(kRefused), name_of);

// What the confinement leaves a worker: its own limits, priorities and CPUs, and its own /proc.
class AllowedConfined : public ::testing::TestWithParam<Attempt> {};

TEST_P(AllowedConfined, ItsOwn) {
    const auto& a = GetParam();
    AttemptRun run(a);
    auto r = run.run();
    EXPECT_TRUE(r.has_value()) << r.error().to_text() << "\n" << stderr_file_of(run.job);
}

INSTANTIATE_TEST_SUITE_P(
    Confinement, AllowedConfined,
    ::testing::Values(
        Attempt{"ItsOwnLimitsByPid", "prlimit", "self", Needs::system_calls, ""},
        Attempt{"ItsOwnLimitsAsZero", "prlimit", "0", Needs::system_calls, ""},
        Attempt{"ItsOwnNiceValue", "setpriority", "self", Needs::system_calls, ""},
        Attempt{"ItsOwnInputOutputPriority", "ioprio_set", "0", Needs::system_calls, ""},
        Attempt{"ItsOwnCpus", "sched_setaffinity", "self", Needs::system_calls, ""},
        Attempt{"ItsOwnSchedulingAttributes", "sched_setattr", "0", Needs::system_calls, ""},
        Attempt{"ItsOwnStatus", "read", "/proc/self/status", Needs::landlock, ""},
        Attempt{"SignallingItself", "kill", "self", Needs::system_calls, ""},
        Attempt{"SignallingItsOwnThread", "tgkill", "self", Needs::system_calls, ""},
        Attempt{"SignallingItsMainThread", "tkill", "self", Needs::system_calls, ""},
        Attempt{"RaisingASignal", "raise", "", Needs::system_calls, ""},
        Attempt{"SignallingAnotherOfItsThreads", "signal_a_thread", "", Needs::system_calls, ""},
        Attempt{"StartingAThread", "thread", "", Needs::system_calls, ""},
        Attempt{"ForkingAChild", "fork", "", Needs::system_calls, ""},

        Attempt{"ItsOwnScratchFile", "write", "{scratch}/written", Needs::landlock, ""}),
    name_of);

// Killing the reaper leaves no process of the run behind where the worker is the first process
// of a PID namespace: a grandchild that left the worker's session and parentage dies with it.
TEST(Confinement, AKilledReaperTakesTheWholeRunWithIt) {
    if (const auto missing = gap(Needs::run_namespace); !missing.empty()) {
        GTEST_SKIP() << "workers run " << missing;
    }
    JobFolder job;
    const auto self_file = job.scratch() / "self";
    const auto pid_file = job.scratch() / "pid";
    TestModule module("grandchild_escapes", {{"WORDMERE_TEST_SELF_FILE", self_file.string()},
                                             {"WORDMERE_TEST_PIDFILE", pid_file.string()},
                                             {"WORDMERE_TEST_STAY", "1"}});
    std::thread killer([&] {
        for (int i = 0; i < 1000 && !std::filesystem::exists(pid_file); ++i)
            std::this_thread::sleep_for(10ms);
        const auto self = read_file(self_file);
        const pid_t worker = find_process(self.substr(0, self.find('\n')));
        const auto stat = read_file("/proc/" + std::to_string(worker) + "/stat");
        // "pid (name) state ppid ...": the worker's parent is the first process of its PID
        // namespace, whose parent is the reaper.
        const auto parent = [](const std::string& stat) {
            std::istringstream fields(stat.substr(stat.rfind(')') + 2));
            char state = 0;
            pid_t ppid = 0;
            fields >> state >> ppid;
            return ppid;
        };
        const pid_t first = parent(stat);
        const pid_t reaper = parent(read_file("/proc/" + std::to_string(first) + "/stat"));
        ::kill(reaper, SIGKILL);
    });
    RecordingSink sink;
    auto r = run_import_worker(module.launch(WorkerLimits{5s, 20s, 1s}), job.source(),
                               ImportOptions{}, sink, CancelToken{});
    killer.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::worker_exited);
    EXPECT_TRUE(process_gone(read_file(pid_file)));
}

}  // namespace
}  // namespace wordmere::worker
