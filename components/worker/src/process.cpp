#include "wordmere/worker/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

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

// In the child, between fork and exec: async-signal-safe calls only. Never returns.
[[noreturn]] void exec_child(char* const* argv, const char* cwd, pid_t parent, int in, int out,
                             int err, int status) {
    const auto fail = [status]() {
        const int e = errno;
        (void)!::write(status, &e, sizeof e);
        ::_exit(127);
    };
    // Ignored signals stay ignored across exec; the worker starts with every default.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);
        }
    }
    // The group first, so that every process the worker starts is in it from its first
    // instruction on; and the worker dies with the thread that supervises it.
    if (::setpgid(0, 0) != 0) fail();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail();
    if (::chdir(cwd) != 0) fail();
    // Every other descriptor is closed at exec, whatever flags its opener chose; the status pipe
    // is among them, which tells the parent that exec succeeded.
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
        const long max = ::sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < (max > 0 && max < 1048576 ? max : 65536); ++fd) {
            ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, environ);
    fail();
    ::_exit(127);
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
      pidfd_(std::move(other.pidfd_)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
    if (this != &other) {
        terminate();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        input_ = std::move(other.input_);
        output_ = std::move(other.output_);
        error_ = std::move(other.error_);
    }
    return *this;
}

void WorkerProcess::terminate() {
    if (pid_ <= 0) return;
    // The worker is not reaped yet, so neither its pid nor its group id can have been reused.
    ::kill(-pid_, SIGKILL);
    // A worker that left its group is still ended itself.
    if (pidfd_) {
        ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0u);
    } else {
        ::kill(pid_, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    pidfd_.reset();
}

bool WorkerProcess::exited() const {
    if (pid_ <= 0) return true;
    if (pidfd_) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return true;
    }
    return info.si_pid == pid_;
}

model::Result<WorkerProcess> spawn_worker_process(const ProcessSpec& spec) {
    ignore_sigpipe();
    PipePair in, out, err, status;
    if (!in.open() || !out.open() || !err.open() || !status.open()) {
        return std::unexpected(spawn_failed());
    }
    // Everything the child needs is made before the fork: it may not allocate.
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
    const pid_t parent = ::getpid();

    // No handler of this process may run in the child before exec.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid == 0) {
        exec_child(argv.data(), cwd.c_str(), parent, in.read.get(), out.write.get(),
                   err.write.get(), status.write.get());
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return std::unexpected(spawn_failed());

    WorkerProcess process;
    process.pid_ = pid;
    // Both sides set the group, so it is in place whichever runs first.
    ::setpgid(pid, pid);
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0u);
    if (pidfd >= 0) process.pidfd_.reset(static_cast<int>(pidfd));
    in.read.reset();
    out.write.reset();
    err.write.reset();
    status.write.reset();

    int child_errno = 0;
    ssize_t n = 0;
    do {
        n = ::read(status.read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n != 0) return std::unexpected(spawn_failed());  // the process is reaped by its owner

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
