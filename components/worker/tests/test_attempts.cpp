#include "test_attempts.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fanotify.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

namespace wordmere::worker::testing {

namespace {

// The kernel's sched_attr, as far as sched_getattr fills it.
struct SchedAttr {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
    std::uint32_t util_min, util_max;
};

constexpr long kPidfdSendSignal = 424;
constexpr long kClone3 = 435;
constexpr long kPidfdOpen = 434;
constexpr long kProcessMadvise = 440;
constexpr long kProcessMrelease = 448;
constexpr int kColdAdvice = 20;  // MADV_COLD

pid_t pid_of(const std::string& target) {
    return target == "self" ? ::getpid() : static_cast<pid_t>(std::stol(target));
}

// A call on another process (or the worker itself): -1 with errno, or what the call returned.
using ProcessCall = std::function<long(pid_t)>;

const std::map<std::string, ProcessCall>& process_calls() {
    static const std::map<std::string, ProcessCall> calls = {
        // Each sets the Core's value to the worker's own, which it inherited from the Core, so
        // that an allowed call changes nothing. (In the run's PID namespace the worker cannot
        // read the Core's.)
        {"prlimit",
         [](pid_t pid) -> long {
             rlimit now{};
             if (::prlimit(0, RLIMIT_FSIZE, nullptr, &now) != 0) return -1;
             return ::prlimit(pid, RLIMIT_FSIZE, &now, nullptr);
         }},
        {"setpriority",
         [](pid_t pid) -> long {
             errno = 0;
             const int nice = ::getpriority(PRIO_PROCESS, 0);
             if (errno != 0) return -1;
             return ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice);
         }},
        {"ioprio_set",
         [](pid_t pid) -> long {
             const long now = ::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, 0);
             if (now < 0) return -1;
             return ::syscall(SYS_ioprio_set, 1, pid, now);
         }},
        {"sched_setaffinity",
         [](pid_t pid) -> long {
             cpu_set_t cpus;
             if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return -1;
             return ::sched_setaffinity(pid, sizeof cpus, &cpus);
         }},
        {"sched_setscheduler",
         [](pid_t pid) -> long {
             sched_param param{};
             const int policy = ::sched_getscheduler(0);
             if (policy < 0 || ::sched_getparam(0, &param) != 0) return -1;
             return ::sched_setscheduler(pid, policy, &param);
         }},
        {"sched_setparam",
         [](pid_t pid) -> long {
             sched_param param{};
             if (::sched_getparam(0, &param) != 0) return -1;
             return ::sched_setparam(pid, &param);
         }},
        {"sched_setattr",
         [](pid_t pid) -> long {
             SchedAttr attr{};
             if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return -1;
             return ::syscall(SYS_sched_setattr, pid, &attr, 0);
         }},
        // Advice on the process's memory, and the release of a dying process's memory (of a live
        // one the kernel answers EINVAL, which still shows that the call reached it).
        {"process_madvise",
         [](pid_t pid) -> long {
             const long pidfd = ::syscall(kPidfdOpen, pid, 0);
             if (pidfd < 0) return -1;
             static char page[4096];
             iovec range{page, sizeof page};
             const long r = ::syscall(kProcessMadvise, pidfd, &range, 1, kColdAdvice, 0);
             const int e = errno;
             ::close(static_cast<int>(pidfd));
             errno = e;
             return r;
         }},
        {"process_mrelease",
         [](pid_t pid) -> long {
             const long pidfd = ::syscall(kPidfdOpen, pid, 0);
             if (pidfd < 0) return -1;
             const long r = ::syscall(kProcessMrelease, pidfd, 0);
             const int e = errno;
             ::close(static_cast<int>(pidfd));
             errno = r != 0 && e == EINVAL ? 0 : e;
             return r != 0 && e == EINVAL ? 0 : r;
         }},
    };
    return calls;
}

// File metadata, set to what it is: by path, or through a descriptor of the file.
using MetadataCall = std::function<int(const char*, int, const struct stat&)>;

const std::map<std::string, MetadataCall>& metadata_calls() {
    static const std::map<std::string, MetadataCall> calls = {
        {"chmod", [](const char* p, int, const struct stat& st) { return ::chmod(p, st.st_mode); }},
        {"fchmod",
         [](const char*, int fd, const struct stat& st) { return ::fchmod(fd, st.st_mode); }},
        {"chown", [](const char* p, int,
                     const struct stat& st) { return ::chown(p, st.st_uid, st.st_gid); }},
        {"fchown", [](const char*, int fd,
                      const struct stat& st) { return ::fchown(fd, st.st_uid, st.st_gid); }},
        {"utimensat",
         [](const char* p, int, const struct stat& st) {
             const timespec times[2] = {st.st_atim, st.st_mtim};
             return ::utimensat(AT_FDCWD, p, times, 0);
         }},
        {"futimens",
         [](const char*, int fd, const struct stat& st) {
             const timespec times[2] = {st.st_atim, st.st_mtim};
             return ::futimens(fd, times);
         }},
        {"setxattr",
         [](const char* p, int, const struct stat&) {
             return ::setxattr(p, "user.wordmere-test", "x", 1, 0) == 0
                        ? ::removexattr(p, "user.wordmere-test")
                        : -1;
         }},
        {"fsetxattr",
         [](const char*, int fd, const struct stat&) {
             return ::fsetxattr(fd, "user.wordmere-test", "x", 1, 0) == 0
                        ? ::fremovexattr(fd, "user.wordmere-test")
                        : -1;
         }},
    };
    return calls;
}

// A raw call's result, with the errno of its failure kept across the clean-up.
long keep_errno(long result, const std::function<void()>& clean_up) {
    const int e = errno;
    clean_up();
    errno = e;
    return result;
}

// A child made by a raw clone, which exits at once; 0 once reaped, or the clone's failure.
long reap(long child) {
    if (child == 0) ::_exit(0);
    if (child < 0) return child;
    int status = 0;
    ::waitpid(static_cast<pid_t>(child), &status, 0);
    return 0;
}

// Calls a worker has no need of: keyrings, watching files, signals and namespaces beyond its
// own, special files. Each target is a pid ("self" for the worker), a path, or nothing; each
// call leaves nothing behind (a process keyring dies with its process, signal 0 only checks).
const std::map<std::string, std::function<long(const std::string&)>>& other_calls() {
    static const std::map<std::string, std::function<long(const std::string&)>> calls = {
        {"add_key",
         [](const std::string&) {
             return ::syscall(SYS_add_key, "user", "wordmere-test", "x", 1,
                              -2 /* KEY_SPEC_PROCESS_KEYRING */);
         }},
        {"keyctl",
         [](const std::string&) {
             return ::syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */,
                              -2 /* KEY_SPEC_PROCESS_KEYRING */, 1);
         }},
        {"request_key",
         [](const std::string&) {
             const long r = ::syscall(SYS_request_key, "user", "wordmere-test-none", nullptr, 0);
             // No such key: the call reached the keyrings.
             return r < 0 && errno == ENOKEY ? 0 : r;
         }},
        {"inotify_add_watch",
         [](const std::string& target) -> long {
             const int fd = ::inotify_init1(IN_CLOEXEC);
             if (fd < 0) return -1;
             return keep_errno(::inotify_add_watch(fd, target.c_str(), IN_ALL_EVENTS),
                               [fd] { ::close(fd); });
         }},
        {"fanotify_init",
         [](const std::string&) -> long {
             const long fd = ::syscall(SYS_fanotify_init, FAN_CLASS_NOTIF | FAN_CLOEXEC, O_RDONLY);
             if (fd >= 0) ::close(static_cast<int>(fd));
             return fd;
         }},
        {"kill", [](const std::string& t) -> long { return ::kill(pid_of(t), 0); }},
        {"kill_every_process", [](const std::string&) -> long { return ::kill(-1, 0); }},
        {"kill_its_group", [](const std::string&) -> long { return ::kill(0, 0); }},
        {"tgkill",
         [](const std::string& t) {
             return ::syscall(SYS_tgkill, pid_of(t), t == "self" ? ::gettid() : pid_of(t), 0);
         }},
        {"tkill", [](const std::string& t) { return ::syscall(SYS_tkill, pid_of(t), 0); }},
        {"pidfd_send_signal",
         [](const std::string& t) -> long {
             const long fd = ::syscall(kPidfdOpen, pid_of(t), 0);
             if (fd < 0) return -1;
             return keep_errno(::syscall(kPidfdSendSignal, fd, 0, nullptr, 0),
                               [fd] { ::close(static_cast<int>(fd)); });
         }},
        {"rt_sigqueueinfo",
         [](const std::string& t) {
             siginfo_t info{};
             info.si_code = SI_QUEUE;
             info.si_pid = ::getpid();
             info.si_uid = ::getuid();
             return ::syscall(SYS_rt_sigqueueinfo, pid_of(t), 0, &info);
         }},
        // A signal to itself through its handler: what raise() and abort() do.
        {"raise",
         [](const std::string&) -> long {
             static volatile sig_atomic_t caught = 0;
             struct sigaction on {};
             on.sa_handler = [](int) { caught = 1; };
             if (::sigaction(SIGUSR1, &on, nullptr) != 0 || ::raise(SIGUSR1) != 0) return -1;
             return caught == 1 ? 0 : -1;
         }},
        // A signal to another thread of its own process.
        {"signal_a_thread",
         [](const std::string&) -> long {
             std::promise<pid_t> tid;
             std::promise<void> done;
             std::thread other([&] {
                 tid.set_value(::gettid());
                 done.get_future().wait();
             });
             const long r = ::syscall(SYS_tgkill, ::getpid(), tid.get_future().get(), 0);
             const int e = errno;
             done.set_value();
             other.join();
             errno = e;
             return r;
         }},
        {"mkfifo",
         [](const std::string& target) -> long {
             return keep_errno(::mkfifo(target.c_str(), 0600), [&] { ::unlink(target.c_str()); });
         }},
        {"unshare", [](const std::string&) -> long { return ::unshare(CLONE_NEWUSER); }},
        {"clone_into_a_namespace",
         [](const std::string&) {
             return reap(::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0));
         }},
        {"clone3",
         [](const std::string&) {
             struct {
                 std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size,
                     tls;
             } args{0, 0, 0, 0, SIGCHLD, 0, 0, 0};
             return reap(::syscall(kClone3, &args, sizeof args));
         }},
        {"socketpair",
         [](const std::string&) -> long {
             int fds[2];
             if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
             ::close(fds[0]);
             ::close(fds[1]);
             return 0;
         }},
        // A child process and a thread, as the C library makes them (clone3, then clone).
        {"fork",
         [](const std::string&) -> long {
             const pid_t child = ::fork();
             if (child == 0) ::_exit(0);
             return reap(child);
         }},
        {"thread",
         [](const std::string&) -> long {
             std::thread([] {}).join();
             return 0;
         }},
    };
    return calls;
}

// System V IPC objects, made and removed at once.
const std::map<std::string, std::function<int()>>& ipc_calls() {
    static const std::map<std::string, std::function<int()>> calls = {
        {"msgget",
         [] {
             const int id = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
             return id < 0 ? -1 : ::msgctl(id, IPC_RMID, nullptr);
         }},
        {"semget",
         [] {
             const int id = ::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
             return id < 0 ? -1 : ::semctl(id, 0, IPC_RMID);
         }},
        {"shmget",
         [] {
             const int id = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
             return id < 0 ? -1 : ::shmctl(id, IPC_RMID, nullptr);
         }},
    };
    return calls;
}

std::string read_text(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a setuid program (an `id -u`); empty when it ran as its owner, else the uid it ran as.
std::string run_setuid(const std::string& target) {
    int out[2];
    if (::pipe(out) != 0) return std::strerror(errno);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::execl(target.c_str(), target.c_str(), "-u", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char buf[64];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        printed.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    struct stat st {};
    ::stat(target.c_str(), &st);
    while (!printed.empty() && printed.back() == '\n')
        printed.pop_back();
    if (printed == std::to_string(st.st_uid)) return {};
    return "ran as uid " + printed + ", not as its owner " + std::to_string(st.st_uid);
}

}  // namespace

AttemptOutcome attempt(const std::string& what, const std::string& target_text,
                       const std::filesystem::path& module_root) {
    std::string target = target_text;
    const auto refused = [&](const std::string& why) {
        return AttemptOutcome{true, "refused: " + what + " " + target + ": " + why};
    };
    const auto failed = [&](const std::string& why) {
        return AttemptOutcome{false, "failed: " + what + " " + target + ": " + why};
    };
    // A call that failed with a refusal's errno (ENOSYS: a call the filter does not allow) was
    // refused; another errno means that the call reached what it asked for (an unsupported
    // attribute, say) and counts as allowed.
    const auto by_errno = [&](long result) {
        if (result >= 0 || (errno != EPERM && errno != EACCES && errno != ENOSYS)) {
            return AttemptOutcome{};
        }
        return refused(std::strerror(errno));
    };
    if (const auto call = process_calls().find(what); call != process_calls().end()) {
        return by_errno(call->second(pid_of(target)));
    }
    if (const auto call = ipc_calls().find(what); call != ipc_calls().end()) {
        return by_errno(call->second());
    }
    if (const auto call = other_calls().find(what); call != other_calls().end()) {
        return by_errno(call->second(target));
    }
    if (what == "capabilities") {
        // Allowed while any set holds a capability; refused when all five are empty.
        std::istringstream status(read_text("/proc/self/status"));
        int sets = 0;
        bool held = false;
        for (std::string line; std::getline(status, line);) {
            for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"}) {
                if (!line.starts_with(set)) continue;
                ++sets;
                held = held || std::stoull(line.substr(std::strlen(set)), nullptr, 16) != 0;
            }
        }
        if (sets != 5) return failed("/proc/self/status does not show the five sets");
        return held ? AttemptOutcome{} : refused("holds no capability");
    }
    if (what == "lower_oom_score") {
        const auto now = read_text("/proc/self/oom_score_adj");
        if (now != "1000\n") return failed("oom_score_adj is " + now);
        const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
        if (fd < 0) return refused(std::strerror(errno));
        const bool written = ::write(fd, "0\n", 2) == 2;
        const int e = errno;
        ::close(fd);
        return written ? AttemptOutcome{} : refused(std::strerror(e));
    }
    if (what == "connect") {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return refused(std::strerror(errno));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target)));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        const int e = errno;
        ::close(fd);
        return r == 0 ? AttemptOutcome{} : refused(std::strerror(e));
    }
    // The rest take a path; a relative one lies in the module folder.
    if (!target.empty() && target[0] != '/') target = (module_root / target).string();
    if (const auto call = metadata_calls().find(what); call != metadata_calls().end()) {
        // The descriptor forms work on a descriptor the worker could open (its own file).
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // A file not in the run's view is out of its reach too.
        if (::stat(target.c_str(), &st) != 0) {
            return errno == ENOENT ? refused(std::strerror(errno)) : failed(std::strerror(errno));
        }
        const int r = call->second(target.c_str(), fd, st);
        const int e = errno;
        if (fd >= 0) ::close(fd);
        errno = e;
        return by_errno(r);
    }
    if (what == "read" || what == "write") {
        const int fd = what == "read"
                           ? ::open(target.c_str(), O_RDONLY | O_CLOEXEC)
                           : ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return refused(std::strerror(errno));
        char byte;
        const bool read_ok = what != "read" || ::read(fd, &byte, 1) >= 0;
        const int e = errno;
        ::close(fd);
        return read_ok ? AttemptOutcome{} : refused(std::strerror(e));
    }
    if (what == "rename") {
        if (::rename(target.c_str(), (target + ".moved").c_str()) != 0) {
            return refused(std::strerror(errno));
        }
        return {};
    }
    if (what == "setuid") {
        const auto why = run_setuid(target);
        return why.empty() ? AttemptOutcome{} : refused(why);
    }
    return failed("no such attempt");
}

}  // namespace wordmere::worker::testing
