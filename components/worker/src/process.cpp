#include "wordmere/worker/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>

#include "confinement.hpp"
#include "wordmere/model/codes/worker.hpp"

extern char** environ;

namespace wordmere::worker {

namespace {

model::AppError spawn_failed() {
    return model::AppError::make(model::code::worker_spawn_failed, "Не удалось запустить worker");
}

struct PipePair {
    base::UniqueFd read;
    base::UniqueFd write;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

// What the reaper tells first: the namespaces it made (NamespaceOutcome's errnos).
struct NamespaceReport {
    std::int32_t namespaces;
    std::int32_t network;
};

// Then the worker: its pid as the Core knows it (minus an errno when the fork failed) and 0 when
// it has a /proc and file view of its run's own, else the errno that kept it from them.
struct WorkerReport {
    std::int32_t pid;
    std::int32_t view;
};

// The descriptors of the reaper and the worker, by number, from the fork on.
enum Slot : int {
    kStdin = 0,
    kStdout = 1,
    kStderr = 2,
    kExecStatus = 3,  // worker: its errno when exec fails; closed by a successful exec
    kControl = 4,     // reaper: the Core's end closing ends the run
    kReport = 5,      // reaper: its namespaces, then the worker's pid and file view (or minus the
                      // errno of its fork)
    kRuleset = 6,     // worker: the Landlock ruleset, when there is one
    kSlots = 7,
};

// What the reaper and the worker need, made before the fork: neither may allocate.
struct ChildPlan {
    char* const* argv;
    const char* cwd;
    int fds[kSlots];                           // the Core's descriptors for each slot, -1 for none
    detail::PreparedConfinement* confinement;  // the child's copy is its own to change
};

void close_from(int first) {
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) != 0) {
        const long max = ::sysconf(_SC_OPEN_MAX);
        for (long fd = first; fd < (max > 0 && max < 1048576 ? max : 65536); ++fd)
            ::close(static_cast<int>(fd));
    }
}

// Between the reaper's fork and exec: async-signal-safe calls only. Never returns.
// `reaper_alive` is the read end of a pipe whose only writer is the reaper.
// `in_namespace`: the worker is in the run's PID namespace, whose /proc it mounts for itself.
[[noreturn]] void exec_worker(const ChildPlan& plan, int reaper_alive[2], bool in_namespace) {
    const auto fail = [](int e) {
        (void)!::write(kExecStatus, &e, sizeof e);
        ::_exit(127);
    };
    const WorkerReport report{detail::host_pid(), in_namespace
                                                      ? detail::mount_run_view(*plan.confinement)
                                                      : detail::kNoRunView};
    if (report.view == detail::kViewBroken) ::_exit(127);
    (void)!::write(kReport, &report, sizeof report);
    // Every disposition back to its default (handlers are reset by exec, ignored signals not).
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
    }
    // A group of its own, so that the worker's own processes can be signalled together; and the
    // worker dies with its reaper.
    if (::setpgid(0, 0) != 0) fail(errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // The reaper gone before that: its pipe has no writer left. (The parent's pid cannot tell:
    // the first process of a PID namespace sees none.)
    ::close(reaper_alive[1]);
    pollfd alive{reaper_alive[0], POLLIN, 0};
    if (::poll(&alive, 1, 0) != 0) ::_exit(127);
    ::close(reaper_alive[0]);
    detail::set_oom_score_adj();
    ::close(kControl);
    ::close(kReport);
    if (::fcntl(kExecStatus, F_SETFD, FD_CLOEXEC) != 0) fail(errno);
    if (::chdir(plan.cwd) != 0) fail(errno);
    auto& c = *plan.confinement;
    const int ruleset = c.ruleset ? static_cast<int>(kRuleset) : -1;
    if (const int e = detail::apply_confinement(c, ruleset); e != 0) fail(e);
    if (ruleset >= 0) ::close(kRuleset);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.argv[0], plan.argv, environ);
    fail(errno);
    ::_exit(127);
}

// The first process of the run's PID namespace, between the reaper's fork and its end: it
// starts the worker and reaps whatever is handed to it until the namespace is empty. It dies
// with the reaper or when the reaper ends the run, and every process of the namespace with it.
[[noreturn]] void run_namespace_init(const ChildPlan& plan, int reaper_alive[2]) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(127);
    ::close(reaper_alive[1]);
    pollfd alive{reaper_alive[0], POLLIN, 0};
    if (::poll(&alive, 1, 0) != 0) ::_exit(127);  // the reaper is already gone
    const pid_t worker = ::fork();
    if (worker == 0) exec_worker(plan, reaper_alive, true);
    if (worker < 0) {
        const WorkerReport report{-errno, 0};
        (void)!::write(kReport, &report, sizeof report);
        ::_exit(127);
    }
    for (int slot = 0; slot < kSlots; ++slot)
        ::close(slot);
    ::close(reaper_alive[0]);
    for (;;) {
        int status = 0;
        if (::waitpid(-1, &status, 0) < 0 && errno == ECHILD) ::_exit(0);
    }
}

bool parse_pid(const char* s, pid_t& out) {
    if (*s == '\0') return false;
    std::int64_t v = 0;
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + (*s - '0');
        if (v > 0x7fffffff) return false;
    }
    out = static_cast<pid_t>(v);
    return true;
}

// The parent's pid from /proc/PID/stat, -1 when it cannot be read.
pid_t parent_of(pid_t pid) {
    char path[32] = "/proc/";
    int at = 6 + detail::write_decimal(path + 6, static_cast<unsigned>(pid));
    for (const char* tail = "/stat"; *tail != '\0';)
        path[at++] = *tail++;
    path[at] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[512];
    const ssize_t got = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (got <= 0) return -1;
    buf[got] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, so the last ')' ends it.
    const char* p = nullptr;
    for (ssize_t i = got - 1; i >= 0; --i) {
        if (buf[i] == ')') {
            p = buf + i + 1;
            break;
        }
    }
    if (p == nullptr || p[0] != ' ' || p[1] == '\0' || p[2] != ' ') return -1;
    p += 3;
    std::int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        v = v * 10 + (*p - '0');
    return static_cast<pid_t>(v);
}

// SIGKILL to every child of this process, found in /proc; how many there were. A child cannot
// stop being ours before we reap it, so its pid cannot have been reused.
int kill_children(pid_t self) {
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    struct Dirent64 {
        std::uint64_t ino;
        std::int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buf[8192];
    int killed = 0;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
            off += d->reclen;
            pid_t pid = 0;
            if (!parse_pid(d->name, pid) || pid == self) continue;
            if (parent_of(pid) == self && ::kill(pid, SIGKILL) == 0) ++killed;
        }
    }
    ::close(dir);
    return killed;
}

// The reaper's end of the run: the worker and everything below it killed and reaped.
[[noreturn]] void end_run(pid_t self, pid_t worker, bool worker_reaped) {
    for (;;) {
        // The worker's pid names its group only while the worker is unreaped.
        if (!worker_reaped) ::kill(-worker, SIGKILL);
        int status = 0;
        pid_t r = ::waitpid(-1, &status, WNOHANG);
        if (r > 0) {
            worker_reaped = worker_reaped || r == worker;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;  // no child left: the run is empty
        // Live children remain (orphans that came to us, or the worker's group): each killed,
        // then one awaited, so that every pass ends at least one; their own orphans come next.
        const int killed = kill_children(self);
        if (killed == 0 && worker_reaped) break;  // no /proc to find them in
        do {
            r = ::waitpid(-1, &status, 0);
        } while (r < 0 && errno == EINTR);
        worker_reaped = worker_reaped || r == worker;
    }
    ::_exit(0);
}

// The reaper, between the Core's fork and its end: async-signal-safe calls only. All signals
// stay blocked (a terminal's Ctrl-C or a SIGTERM for the Core does not end it before the run);
// SIGCHLD is read from a signalfd.
[[noreturn]] void run_reaper(const ChildPlan& plan) {
    // Into their slots, by way of high copies so that no slot overwrites a source.
    int high[kSlots];
    for (int i = 0; i < kSlots; ++i) {
        high[i] = plan.fds[i] < 0 ? -1 : ::fcntl(plan.fds[i], F_DUPFD_CLOEXEC, 64);
        if (plan.fds[i] >= 0 && high[i] < 0) ::_exit(127);
    }
    for (int i = 0; i < kSlots; ++i) {
        if (high[i] >= 0 && ::dup2(high[i], i) < 0) ::_exit(127);
    }
    close_from(kSlots);
    if (high[kRuleset] < 0) ::close(kRuleset);
    const pid_t self = ::getpid();
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(127);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    const int children = ::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
    if (children < 0) ::_exit(127);

    // The worker tells its pid itself (in a PID namespace the reaper's child is its first
    // process); a fork that fails is told here.
    int alive[2];
    if (::pipe2(alive, O_CLOEXEC) != 0) ::_exit(127);
    const auto outcome = detail::enter_run_namespace(*plan.confinement);
    const NamespaceReport told{outcome.namespaces, outcome.network};
    (void)!::write(kReport, &told, sizeof told);
    if (outcome.unusable) {
        const WorkerReport report{-outcome.namespaces, 0};
        (void)!::write(kReport, &report, sizeof report);
        ::_exit(127);
    }
    const pid_t worker = ::fork();
    if (worker == 0) {
        if (outcome.entered) run_namespace_init(plan, alive);
        exec_worker(plan, alive, false);
    }
    ::close(alive[0]);
    if (worker < 0) {
        const WorkerReport report{-errno, 0};
        (void)!::write(kReport, &report, sizeof report);
    }
    // The reaper keeps only its control pipe: the worker's streams end with the worker's
    // processes, not with the reaper.
    for (int slot : {kStdin, kStdout, kStderr, kExecStatus, kReport, kRuleset})
        ::close(slot);
    if (worker < 0) ::_exit(127);

    bool worker_reaped = false;
    for (;;) {
        pollfd fds[2] = {{kControl, POLLIN, 0}, {children, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) {
            signalfd_siginfo info;
            while (::read(children, &info, sizeof info) > 0) {
            }
            int status = 0;
            for (pid_t r; (r = ::waitpid(-1, &status, WNOHANG)) > 0;)
                worker_reaped = worker_reaped || r == worker;
        }
        if (fds[0].revents != 0) end_run(self, worker, worker_reaped);
    }
}

}  // namespace

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    });
}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaper_(std::exchange(other.reaper_, -1)),
      control_(std::move(other.control_)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)),
      isolation_(other.isolation_) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
    if (this != &other) {
        terminate();
        pid_ = std::exchange(other.pid_, -1);
        reaper_ = std::exchange(other.reaper_, -1);
        control_ = std::move(other.control_);
        input_ = std::move(other.input_);
        output_ = std::move(other.output_);
        error_ = std::move(other.error_);
        isolation_ = other.isolation_;
    }
    return *this;
}

void WorkerProcess::terminate() {
    if (reaper_ <= 0) return;
    control_.reset();
    int status = 0;
    while (::waitpid(reaper_, &status, 0) < 0 && errno == EINTR) {
    }
    reaper_ = -1;
    pid_ = -1;
}

model::Result<WorkerProcess> spawn_worker_process(const ProcessSpec& spec) {
    ignore_sigpipe();
    PipePair in, out, err, status, control, report;
    if (!in.open() || !out.open() || !err.open() || !status.open() || !control.open() ||
        !report.open()) {
        return std::unexpected(spawn_failed());
    }
    auto confinement =
        detail::prepare_confinement(spec.module_root, spec.access, spec.working_folder);
    std::vector<std::string> strings;
    strings.reserve(spec.args.size() + 1);
    strings.push_back(spec.program.string());
    strings.insert(strings.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string cwd = spec.working_folder.string();
    const ChildPlan plan{
        argv.data(),
        cwd.c_str(),
        {in.read.get(), out.write.get(), err.write.get(), status.write.get(), control.read.get(),
         report.write.get(), confinement.ruleset ? confinement.ruleset.get() : -1},
        &confinement};

    // No handler of this process may run in the reaper or the worker before exec.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t reaper = ::fork();
    if (reaper == 0) run_reaper(plan);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (reaper < 0) return std::unexpected(spawn_failed());

    WorkerProcess process;
    process.reaper_ = reaper;
    process.control_ = std::move(control.write);
    in.read.reset();
    out.write.reset();
    err.write.reset();
    status.write.reset();
    control.read.reset();
    report.write.reset();

    const auto read_all = [](int fd, void* into, std::size_t size) {
        ssize_t n = 0;
        do {
            n = ::read(fd, into, size);
        } while (n < 0 && errno == EINTR);
        return n;
    };
    NamespaceReport told{};
    WorkerReport worker{};
    if (read_all(report.read.get(), &told, sizeof told) != sizeof told ||
        read_all(report.read.get(), &worker, sizeof worker) != sizeof worker || worker.pid <= 0) {
        return std::unexpected(spawn_failed());  // the reaper is ended by its owner
    }
    process.pid_ = worker.pid;
    if (confinement.active) {
        process.isolation_ = RunIsolation{told.namespaces, told.network,
                                          told.namespaces != 0 ? told.namespaces : worker.view};
    }
    int child_errno = 0;
    if (read_all(status.read.get(), &child_errno, sizeof child_errno) != 0) {
        return std::unexpected(spawn_failed());
    }

    const int flags = ::fcntl(in.write.get(), F_GETFL);
    if (flags < 0 || ::fcntl(in.write.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::unexpected(spawn_failed());
    }
    process.input_ = std::move(in.write);
    process.output_ = std::move(out.read);
    process.error_ = std::move(err.read);
    return process;
}

}  // namespace wordmere::worker
