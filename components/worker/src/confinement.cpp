// Confinement of a worker on Linux.
//
// - No new privileges (PR_SET_NO_NEW_PRIVS): a setuid or file-capability program the worker
//   executes runs with the worker's own rights. Always available.
// - No capabilities: the bounding, ambient, inheritable, permitted and effective sets emptied and
//   root's special treatment at exec locked off (securebits), so a worker that root starts holds
//   no more than an ordinary user's. Where the bounding set cannot be emptied (an ordinary user
//   outside a user namespace of the run) there is nothing in it to gain: no new privileges holds.
// - Core dumps off: RLIMIT_CORE 0, soft and hard, so the worker cannot raise it again. (The
//   dumpable flag is reset by the kernel at exec, so it is the limit that holds.)
// - A seccomp filter that allows the calls a worker makes (kAllowed: files, memory, threads, time,
//   its own signals and limits) and refuses every other with ENOSYS, as a kernel without the call
//   would: the C library then takes its older way where it has one (clone for clone3), and a
//   newer call the worker has no need of (keyrings, inotify and fanotify, io_uring, whose requests
//   bypass the filter, pidfds, namespaces, mounts, ptrace) stays out of reach. Some calls are
//   refused with an errno of their own: socket() for every family with EACCES (a worker speaks
//   only through its pipes and outbox; an AF_UNIX socket could reach the user's session bus and
//   start programs outside the run); with EPERM the changes of file metadata (modes, owners,
//   times, extended attributes and inode flags, path and descriptor forms: Landlock has no right
//   for them), System V IPC and POSIX message queues (objects that outlive the run), a clone into
//   new namespaces, signals to any process but the worker itself (kill, tgkill and tkill with its
//   own pid), and the calls that act on another process's limits, priorities, CPUs or memory
//   (prlimit, setpriority, ioprio_set, sched_set*, process_madvise, process_mrelease) unless they
//   name the worker itself (0 or its own pid, known in the child). Where the kernel has no
//   seccomp filters, Landlock's network rules (ABI 4) still refuse TCP.
// - File system (Landlock, kernel 5.13 on, when enabled at boot): read and execute under the
//   module folder and the system's program and library folders (/usr, /lib*, the loader's files
//   in /etc); read its own /proc/<pid> only (the loader and the sanitizer read about their own
//   process; another process's environment or maps stay out of reach, and nothing there can be
//   written, its OOM score included); read the run's input files; read and write the run's own
//   folders; nothing else. Every right of the kernel's ABI is handled, so what is not granted is
//   refused. From ABI 6 the worker also cannot signal processes outside its domain or reach
//   abstract UNIX sockets.
// - A user, PID and network namespace of the run, where the kernel lets the user make one: its
//   first process starts the worker and dies with the reaper, and every process of the run dies
//   with it, however it detached; its network has only a loopback, so /proc/net lists the run's
//   sockets alone. The worker mounts that namespace's /proc in a mount namespace of its own, so
//   that its pid names it there and the Core's processes do not show at all, and pivots into a
//   root of its own that holds the system's programs and data, its module, its inputs and its
//   folders, each at its own path, so that /proc/mounts lists the run's mounts alone. The Core's
//   uid and gid are mapped to themselves; the namespace's capabilities are dropped with the rest.
// What the kernel lacks is said once on standard error, and the worker runs as confined as it
// allows; a run that goes without its namespaces (the kernel or the user's namespace quota
// refused them) says so itself, each time (run.cpp).

#include "confinement.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/limits.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace wordmere::worker {

namespace {

// Landlock's interface, written out here: the system's headers may predate the ABI in use.
constexpr std::uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr std::uint64_t kExecute = 1ull << 0;
constexpr std::uint64_t kWriteFile = 1ull << 1;
constexpr std::uint64_t kReadFile = 1ull << 2;
constexpr std::uint64_t kReadDir = 1ull << 3;
constexpr std::uint64_t kMakeChar = 1ull << 6;
constexpr std::uint64_t kMakeBlock = 1ull << 11;
constexpr std::uint64_t kRefer = 1ull << 13;     // ABI 2
constexpr std::uint64_t kTruncate = 1ull << 14;  // ABI 3
constexpr std::uint64_t kIoctlDev = 1ull << 15;  // ABI 5
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;
constexpr std::uint64_t kRead = kExecute | kReadFile | kReadDir;

constexpr std::uint64_t kBindTcp = 1ull << 0;            // ABI 4
constexpr std::uint64_t kConnectTcp = 1ull << 1;         // ABI 4
constexpr std::uint64_t kScopeAbstractUnix = 1ull << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ull << 1;        // ABI 6

struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};

struct [[gnu::packed]] PathBeneathAttr {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
};

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

// System calls newer than the system's headers may be; the same numbers on x86-64 and AArch64.
constexpr std::uint32_t kProcessMadvise = 440;
constexpr std::uint32_t kProcessMrelease = 448;
constexpr std::uint32_t kFchmodat2 = 452;
constexpr std::uint32_t kSetxattrat = 463;
constexpr std::uint32_t kRemovexattrat = 466;
constexpr std::uint32_t kFileSetattr = 469;

// The inode-flag ioctls: FS_IOC_SETFLAGS (and its 32-bit form) and FS_IOC_FSSETXATTR.
constexpr std::uint32_t kSetFlags = 0x40086602u;
constexpr std::uint32_t kSetFlags32 = 0x40046602u;
constexpr std::uint32_t kFsSetXattr = 0x401c5820u;

std::uint64_t handled_fs(int abi) {
    std::uint64_t rights = (1ull << 13) - 1;
    if (abi >= 2) rights |= kRefer;
    if (abi >= 3) rights |= kTruncate;
    if (abi >= 5) rights |= kIoctlDev;
    return rights;
}

int landlock_errno = 0;
int namespace_errno = 0;

// Whether this user can make a user and PID namespace: tried once in a child of its own, which
// exits with the errno of its refusal.
bool probe_run_namespace() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 0 : (errno & 0xff));
    if (child < 0) {
        namespace_errno = errno;
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            namespace_errno = errno;
            return false;
        }
    }
    namespace_errno = WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD;
    return namespace_errno == 0;
}

ConfinementSupport probe_support() {
    ConfinementSupport s;
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    if (abi > 0) {
        s.landlock_abi = static_cast<int>(abi);
    } else {
        landlock_errno = errno;
    }
    std::uint32_t action = SECCOMP_RET_ERRNO;
    s.seccomp = ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
    s.run_namespace = probe_run_namespace();
    return s;
}

std::atomic<bool> confinement_on{true};
std::atomic<bool> namespaces_on{true};

void say_gaps_once(const ConfinementSupport& s) {
    static std::once_flag once;
    std::call_once(once, [&s] {
        for (const auto& gap :
             {s.file_gap(), s.network_gap(), s.system_call_gap(), s.namespace_gap()}) {
            if (!gap.empty()) std::fprintf(stderr, "wordmere-zuno: workers run %s\n", gap.c_str());
        }
    });
}

// Adds a rule for `path`, if it exists, with `rights` (those a file takes, for a file).
// Async-signal-safe: the worker adds its own /proc folder between fork and exec.
void allow(int ruleset, const char* path, std::uint64_t rights, std::uint64_t handled) {
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        rights &= handled;
        if (!S_ISDIR(st.st_mode)) rights &= kFileRights;
        PathBeneathAttr rule{rights, fd};
        if (rights != 0)
            (void)::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0);
    }
    ::close(fd);
}

// The programs, libraries and data every worker may need (the loader, ICU, gconv, locales), and
// /dev/null, which it may also write.
constexpr const char* kSystemPaths[] = {"/usr",
                                        "/lib",
                                        "/lib64",
                                        "/lib32",
                                        "/libx32",
                                        "/bin",
                                        "/sbin",
                                        "/sys/devices/system/cpu",
                                        "/etc/ld.so.cache",
                                        "/etc/ld.so.conf",
                                        "/etc/ld.so.conf.d",
                                        "/etc/ld.so.preload",
                                        "/etc/localtime",
                                        "/etc/nsswitch.conf",
                                        "/etc/passwd",
                                        "/etc/group",
                                        "/dev/zero",
                                        "/dev/urandom",
                                        "/dev/random"};

base::UniqueFd landlock_ruleset(int abi, const std::filesystem::path& module_root,
                                const WorkerAccess& access, std::uint64_t& handled) {
    RulesetAttr attr{handled_fs(abi), 0, 0};
    std::size_t size = offsetof(RulesetAttr, handled_access_net);
    if (abi >= 4) {
        attr.handled_access_net = kBindTcp | kConnectTcp;
        size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 6) {
        attr.scoped = kScopeAbstractUnix | kScopeSignal;
        size = sizeof attr;
    }
    const long fd = ::syscall(SYS_landlock_create_ruleset, &attr, size, 0u);
    if (fd < 0) return {};
    base::UniqueFd ruleset(static_cast<int>(fd));
    handled = attr.handled_access_fs;
    const auto read_write = handled & ~(kMakeChar | kMakeBlock | kIoctlDev);
    // Its own /proc folder is added by the worker itself (apply_confinement).
    for (const char* system : kSystemPaths)
        allow(ruleset.get(), system, kRead, handled);
    allow(ruleset.get(), "/dev/null", kReadFile | kWriteFile | kTruncate, handled);
    allow(ruleset.get(), module_root.c_str(), kRead, handled);
    for (const auto& path : access.read)
        allow(ruleset.get(), path.c_str(), kReadFile | kReadDir, handled);
    for (const auto& path : access.write)
        allow(ruleset.get(), path.c_str(), read_write, handled);
    return ruleset;
}

constexpr std::uint32_t errno_of(int e) {
    return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(e) & SECCOMP_RET_DATA);
}

constexpr std::uint32_t arg_low(int n) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n);
}

// The filter, written as a list of checks on the call's number: each match runs a small block
// that always returns, so the next check still finds the number loaded.
class FilterBuilder {
  public:
    explicit FilterBuilder(std::vector<sock_filter>& f, std::vector<std::size_t>& self_slots)
        : f_(f), self_slots_(self_slots) {}

    void allow(std::uint32_t nr) {
        f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
        f_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }

    void refuse(std::uint32_t nr, int e) {
        f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
        f_.push_back(BPF_STMT(BPF_RET | BPF_K, errno_of(e)));
    }

    // Refused unless argument `pid_arg` is 0 or the worker's pid; with `which_arg`, also
    // unless that argument is one of the two values `which` (a process, or its group).
    void only_self(std::uint32_t nr, int pid_arg, int which_arg = -1,
                   std::array<std::uint32_t, 2> which = {}) {
        const bool by_which = which_arg >= 0;
        const std::uint8_t body = by_which ? 8 : 5;
        f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, body));
        if (by_which) {
            f_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(which_arg)));
            f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, which[0], 1, 0));
            f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, which[1], 0, 3));
        }
        f_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(pid_arg)));
        f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 2, 0));
        self_slots_.push_back(f_.size());
        f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0 /* the worker's pid */, 1, 0));
        f_.push_back(BPF_STMT(BPF_RET | BPF_K, errno_of(EPERM)));
        f_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }

    // A signal: refused with EPERM unless argument `pid_arg` is exactly the worker's pid (not 0,
    // its group, nor -1, every process it may signal). The kernel reads the pid as an int, the
    // low half of the argument, as here.
    void signal_to_self(std::uint32_t nr, int pid_arg) {
        f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 4));
        f_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(pid_arg)));
        self_slots_.push_back(f_.size());
        f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0 /* the worker's pid */, 1, 0));
        f_.push_back(BPF_STMT(BPF_RET | BPF_K, errno_of(EPERM)));
        f_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }

    // Allowed unless argument `arg` has a bit of `mask`, which is refused with `e`.
    void allow_without(std::uint32_t nr, int arg, std::uint32_t mask, int e) {
        f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 4));
        f_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(arg)));
        f_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, mask, 0, 1));
        f_.push_back(BPF_STMT(BPF_RET | BPF_K, errno_of(e)));
        f_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }

    // ioctl refused for the given requests (argument 1), allowed for every other.
    void refuse_ioctls(std::initializer_list<std::uint32_t> requests) {
        const auto n = static_cast<std::uint8_t>(requests.size());
        f_.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, static_cast<std::uint8_t>(n + 3)));
        f_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(1)));
        std::uint8_t left = n;
        for (const auto request : requests)
            f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, request, left--, 0));
        f_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        f_.push_back(BPF_STMT(BPF_RET | BPF_K, errno_of(EPERM)));
    }

  private:
    std::vector<sock_filter>& f_;
    std::vector<std::size_t>& self_slots_;
};

// The calls a worker makes, as the worker kit, the importers and the exporter make them on glibc,
// libstdc++, ICU, libzip and zlib, with the loader and the shell that start them; each with what
// needs it. The file calls reach only what Landlock grants. The most frequent come first: the
// filter tries them in order.
constexpr std::uint32_t kAllowed[] = {
    SYS_read,                // frames from the Core; source files
    SYS_write,               // frames to the Core; standard error; outbox files
    SYS_futex,               // every mutex, condition variable and thread join
    SYS_mmap,                // malloc's large blocks, the loader's mappings, thread stacks
    SYS_munmap,              // the same, given back
    SYS_mprotect,            // the loader's read-only relocations; thread stacks' guard pages
    SYS_madvise,             // malloc and thread stacks giving memory back
    SYS_mremap,              // realloc of a large block
    SYS_brk,                 // malloc's heap
    SYS_openat,              // opening sources, outbox files, libraries, ICU's and glibc's data
    SYS_close,               // closing them
    SYS_newfstatat,          // stat() and fstat() as glibc makes them; std::filesystem
    SYS_fstat,               // the sanitizers' own fstat
    SYS_pread64,             // the loader reading ELF headers; MDict and ZIP files read at offsets
    SYS_pwrite64,            // the MDict writer patching its headers
    SYS_lseek,               // stdio, libzip and the readers seeking in their files
    SYS_writev,              // stdio and the sanitizers' reports
    SYS_fcntl,               // descriptor flags (close-on-exec, non-blocking), record locks
    SYS_dup,                 // a second descriptor of a source (libzip reads through its own)
    SYS_pipe2,               // the sanitizers' check of readable memory
    SYS_getdents64,          // listing a folder (an archive's extracted members, its own outbox)
    SYS_getcwd,              // the shell that starts a module's program; relative paths
    SYS_readlinkat,          // readlink(): the loader's and the sanitizers' /proc/self/exe
    SYS_faccessat,           // access(): the loader's /etc/ld.so.preload
    SYS_mkdirat,             // folders in its outbox and scratch folder
    SYS_unlinkat,            // removing its acknowledged outbox files, folders too
    SYS_renameat,            // a file written under one name, then moved to its own
    SYS_renameat2,           // the same, as glibc makes rename() on newer systems
    SYS_ftruncate,           // a file cut back to what was written
    SYS_fsync,               // the exporter's output on disk before it says "complete"
    SYS_fdatasync,           // the same, for the data alone
    SYS_sendfile,            // std::filesystem::copy_file
    SYS_ppoll,               // the frame reader waiting with a time-out (poll() on AArch64)
    SYS_clock_gettime,       // steady_clock for heartbeats, where the vDSO does not answer
    SYS_clock_nanosleep,     // std::this_thread::sleep_for
    SYS_nanosleep,           // the sanitizers' sleeps
    SYS_sched_yield,         // spin locks in libstdc++ and the sanitizers
    SYS_set_robust_list,     // every new thread (and process), by glibc
    SYS_set_tid_address,     // the same
    SYS_rseq,                // the same, since glibc 2.35
    SYS_sched_getaffinity,   // std::thread::hardware_concurrency, glibc's CPU count
    SYS_sched_getparam,      // reading its own scheduling, beside setting it (checked below)
    SYS_sched_getscheduler,  // the same
    SYS_sched_getattr,       // the same
    SYS_getpriority,         // its own nice value, beside setting it
    SYS_ioprio_get,          // its own I/O priority, beside setting it
    SYS_gettid,              // glibc's raise() and thread ids; the sanitizers
    SYS_getpid,              // the same; the shell
    SYS_getppid,             // the shell; LeakSanitizer's tracer
    SYS_getuid,              // the shell
    SYS_geteuid,             // the same
    SYS_getgid,              // the same
    SYS_getegid,             // the same
    SYS_getrandom,           // malloc's and the loader's randomness; std::random_device
    SYS_prctl,               // thread names; the sanitizers' death signal and tracer
    SYS_exit,                // a thread's end
    SYS_exit_group,          // the process's end
    SYS_wait4,               // waiting for a child (the shell's, LeakSanitizer's tracer)
    SYS_execve,              // the module's entrypoint starting its program
    SYS_setsid,              // a helper of its own leaving the Core's terminal session
    SYS_rt_sigaction,        // signal handlers (SIGPIPE ignored; the sanitizers' handlers)
    SYS_rt_sigprocmask,      // signal masks of threads and of abort()
    SYS_rt_sigreturn,        // the return from a handler
    SYS_sigaltstack,         // the sanitizers' stack for handling a stack overflow
    SYS_restart_syscall,     // a call the kernel restarts after a signal
#if defined(__x86_64__)
    // The older forms that the loader, the shell and the sanitizers still use on x86-64.
    SYS_open,        // the sanitizers' own open
    SYS_access,      // the loader
    SYS_readlink,    // the loader and the sanitizers
    SYS_getdents,    // the sanitizers' own listing (LeakSanitizer's of the threads it stops)
    SYS_vfork,       // the shell starting a command
    SYS_poll,        // the frame reader
    SYS_dup2,        // the shell's redirections
    SYS_unlink,      // glibc's remove()
    SYS_rmdir,       // glibc's remove() of a folder
    SYS_mkdir,       // mkdir()
    SYS_rename,      // rename()
    SYS_arch_prctl,  // the loader setting up thread-local storage
#endif
};

// What the sanitizers of a test build add: LeakSanitizer stops the process's threads at exit
// with ptrace from a thread of its own. Landlock keeps ptrace inside the worker's domain, and the
// run's PID namespace shows it no other process; a release build has neither call.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint32_t kSanitizerAllowed[] = {SYS_ptrace};
#endif

// The namespaces a clone() may not make: a nested user namespace would hand the worker every
// capability again (inside it), and with them the kernel's mount and network code.
constexpr std::uint32_t kNewNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS |
                                         CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

// Foreign system-call conventions (32-bit entry points, x32) with ENOSYS; the refusals with an
// errno of their own and the calls allowed only on the worker itself (the file's opening
// comment); the allowed calls; and ENOSYS for every other call.
std::vector<sock_filter> system_call_filter(std::vector<std::size_t>& self_slots) {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    return {};
#endif
    std::vector<sock_filter> f = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, errno_of(ENOSYS)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
#if defined(__x86_64__)
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u /* __X32_SYSCALL_BIT */, 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, errno_of(ENOSYS)));
#endif
    FilterBuilder b(f, self_slots);
    // ioctl on its own descriptors (stdio's terminal queries), but no inode flags: checked before
    // the list allows it.
    b.refuse_ioctls({kSetFlags, kSetFlags32, kFsSetXattr});
    for (const auto nr : kAllowed)
        b.allow(nr);
#if defined(__SANITIZE_ADDRESS__)
    for (const auto nr : kSanitizerAllowed)
        b.allow(nr);
#endif
    b.refuse(SYS_socket, EACCES);
    // Threads and child processes, never in namespaces of their own. clone3 passes its flags in
    // memory, out of the filter's sight: ENOSYS, on which the C library uses clone.
    b.allow_without(SYS_clone, 0, kNewNamespaces, EPERM);
    // Signals to the worker itself only: to its own pid, or a thread of its own process.
    b.signal_to_self(SYS_kill, 0);
    b.signal_to_self(SYS_tgkill, 0);
    b.signal_to_self(SYS_tkill, 0);
    // Its own limits, priorities and CPUs; another process's refused.
    b.only_self(SYS_prlimit64, 0);
    b.only_self(SYS_setpriority, 1, 0, {PRIO_PROCESS, PRIO_PGRP});
    b.only_self(SYS_ioprio_set, 1, 0, {1 /* IOPRIO_WHO_PROCESS */, 2 /* IOPRIO_WHO_PGRP */});
    for (const std::uint32_t nr : std::initializer_list<std::uint32_t>{
             SYS_sched_setaffinity, SYS_sched_setscheduler, SYS_sched_setparam, SYS_sched_setattr})
        b.only_self(nr, 0);
    // Both take a pidfd, whose process the filter cannot tell; for itself a worker has madvise.
    b.refuse(kProcessMadvise, EPERM);
    b.refuse(kProcessMrelease, EPERM);
    // File metadata, path and descriptor forms.
    for (const std::uint32_t nr : std::initializer_list<std::uint32_t> {
#if defined(__x86_64__)
             SYS_chmod, SYS_chown, SYS_lchown, SYS_utime, SYS_utimes, SYS_futimesat,
#endif
                 SYS_fchmod, SYS_fchmodat, kFchmodat2, SYS_fchown, SYS_fchownat, SYS_utimensat,
                 SYS_setxattr, SYS_lsetxattr, SYS_fsetxattr, kSetxattrat, SYS_removexattr,
                 SYS_lremovexattr, SYS_fremovexattr, kRemovexattrat, kFileSetattr
         })
        b.refuse(nr, EPERM);
    // Objects that outlive the run: System V IPC and POSIX message queues.
    for (const std::uint32_t nr : std::initializer_list<std::uint32_t>{
             SYS_msgget, SYS_msgsnd, SYS_msgrcv, SYS_msgctl, SYS_semget, SYS_semop, SYS_semtimedop,
             SYS_semctl, SYS_shmget, SYS_shmat, SYS_shmdt, SYS_shmctl, SYS_mq_open, SYS_mq_unlink,
             SYS_mq_timedsend, SYS_mq_timedreceive, SYS_mq_notify, SYS_mq_getsetattr})
        b.refuse(nr, EPERM);
    f.push_back(BPF_STMT(BPF_RET | BPF_K, errno_of(ENOSYS)));
    return f;
}

// Writes the whole text to the file; false on any failure.
bool write_text(const char* path, const char* text, std::size_t size) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

// "<id> <id> 1": the Core's own id, mapped to itself.
bool map_own_id(const char* path, unsigned id) {
    char line[32];
    int at = detail::write_decimal(line, id);
    line[at++] = ' ';
    at += detail::write_decimal(line + at, id);
    for (const char* tail = " 1\n"; *tail != '\0';)
        line[at++] = *tail++;
    return write_text(path, line, static_cast<std::size_t>(at));
}

// Every capability of every set given up, and root's at exec locked off where the process may.
int drop_capabilities() {
    // Root's gain of capabilities at exec and the ambient set, locked off (needs CAP_SETPCAP).
    constexpr unsigned long kSecureBits = (1ul << 0) | (1ul << 1)     // NOROOT, locked
                                          | (1ul << 2) | (1ul << 3)   // NO_SETUID_FIXUP, locked
                                          | (1ul << 5)                // KEEP_CAPS, locked
                                          | (1ul << 6) | (1ul << 7);  // NO_CAP_AMBIENT_RAISE
    if (::prctl(PR_SET_SECUREBITS, kSecureBits, 0, 0, 0) != 0 && errno != EPERM) return errno;
    for (unsigned long cap = 0; cap < 64; ++cap) {
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0) continue;
        if (errno == EINVAL) break;  // past the kernel's last capability
        if (errno != EPERM) return errno;
        break;  // no CAP_SETPCAP: an ordinary user's bounding set, which no new privileges keeps
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        return errno;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (::syscall(SYS_capset, &header, none) != 0) return errno;
    return 0;
}

}  // namespace

std::string ConfinementSupport::file_gap() const {
    if (landlock_abi > 0) return {};
    if (landlock_errno == EOPNOTSUPP) {
        return "with the user's files open: Landlock is built into this kernel but not enabled "
               "(add landlock to lsm= at boot)";
    }
    return "with the user's files open: this kernel has no Landlock (5.13 or later needed)";
}

std::string ConfinementSupport::network_gap() const {
    if (seccomp || landlock_abi >= 4) return {};
    return "with the network open: this kernel has neither seccomp filters nor Landlock network "
           "rules (6.7 or later)";
}

std::string ConfinementSupport::system_call_gap() const {
    if (seccomp) return {};
    return "with other processes' limits and priorities, file metadata and System V IPC open: "
           "this kernel has no seccomp filters";
}

std::string ConfinementSupport::namespace_gap() const {
    if (run_namespace) return {};
    return "without a PID namespace of their own (a process that leaves the run outlives a "
           "killed reaper): this kernel does not let this user make a user namespace";
}

const ConfinementSupport& confinement_support() {
    static const ConfinementSupport support = probe_support();
    return support;
}

void set_worker_confinement(bool on) {
    confinement_on.store(on, std::memory_order_relaxed);
}

bool worker_confinement() {
    return confinement_on.load(std::memory_order_relaxed);
}

void set_run_namespaces(bool on) {
    namespaces_on.store(on, std::memory_order_relaxed);
}

bool run_namespaces() {
    return namespaces_on.load(std::memory_order_relaxed);
}

namespace detail {

int write_decimal(char* out, unsigned v) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

bool lies_under(const std::filesystem::path& inner, const std::filesystem::path& root) {
    auto i = inner.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++i) {
        if (r->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *r) return false;
    }
    return true;
}

void plan_run_view(PreparedConfinement& p, const std::filesystem::path& module_root,
                   const WorkerAccess& access, const std::filesystem::path& working_folder) {
    struct Planned {
        std::filesystem::path path;
        bool required;
    };
    std::vector<Planned> planned;
    for (const char* system : kSystemPaths)
        planned.push_back({system, false});
    planned.push_back({"/dev/null", false});
    planned.push_back({module_root, true});
    for (const auto& path : access.read)
        planned.push_back({path, true});
    for (const auto& path : access.write)
        planned.push_back({path, true});
    planned.push_back({working_folder, true});  // to start in, whatever it may do there
    std::erase_if(planned, [](const Planned& e) { return e.path.empty(); });
    for (auto& e : planned) {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(e.path, ec);
        e.path = ec ? std::filesystem::path() : absolute.lexically_normal();
    }
    std::erase_if(planned, [](const Planned& e) { return e.path.empty(); });
    // Parents first; what lies in a folder already in view comes with it.
    std::sort(planned.begin(), planned.end(),
              [](const Planned& a, const Planned& b) { return a.path < b.path; });
    std::vector<std::filesystem::path> kept;
    for (const auto& e : planned) {
        if (!kept.empty() && lies_under(e.path, kept.back())) continue;
        struct stat st {};
        if (::stat(e.path.c_str(), &st) != 0) continue;  // not there: left out, as by Landlock
        // Bound from what it names, found here: a link's target is named from the system's root,
        // which the worker no longer has as its own when it binds.
        std::error_code ec;
        auto source = std::filesystem::canonical(e.path, ec);
        if (ec) continue;
        kept.push_back(e.path);
        p.view_paths.push_back(e.path.string());
        p.view_sources.push_back(source.string());
        p.view.push_back(ViewEntry{S_ISDIR(st.st_mode), e.required});
    }
}

PreparedConfinement prepare_confinement(const std::filesystem::path& module_root,
                                        const WorkerAccess& access,
                                        const std::filesystem::path& working_folder) {
    PreparedConfinement p;
    if (!worker_confinement()) return p;
    p.active = true;
    const auto& support = confinement_support();
    say_gaps_once(support);
    p.run_namespace = support.run_namespace && run_namespaces();
    if (!support.run_namespace) {
        p.namespace_error = namespace_errno != 0 ? namespace_errno : EPERM;
    } else if (!p.run_namespace) {
        p.namespace_error = detail::kNamespacesTurnedOff;
    }
    p.uid = ::getuid();
    p.gid = ::getgid();
    if (support.seccomp) {
        p.filter = system_call_filter(p.self_slots);
        p.program.len = static_cast<unsigned short>(p.filter.size());
        p.program.filter = p.filter.data();
    }
    if (support.landlock_abi > 0) {
        p.ruleset = landlock_ruleset(support.landlock_abi, module_root, access, p.handled);
    }
    if (p.run_namespace) plan_run_view(p, module_root, access, working_folder);
    return p;
}

NamespaceOutcome enter_run_namespace(const PreparedConfinement& c) {
    NamespaceOutcome out;
    if (!c.active) return out;
    if (!c.run_namespace) {
        out.namespaces = c.namespace_error;
        out.network = c.namespace_error;
        return out;
    }
    // With a network namespace of its own where the kernel gives one (its only interface the
    // loopback, down): /proc/net then lists the run's sockets alone.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET) != 0) {
        out.network = errno;
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) {
            out.namespaces = errno;
            return out;
        }
    }
    // setgroups must be refused before an ordinary user may write a gid map.
    (void)write_text("/proc/self/setgroups", "deny\n", 5);
    errno = 0;
    if (!map_own_id("/proc/self/gid_map", c.gid) || !map_own_id("/proc/self/uid_map", c.uid)) {
        out.namespaces = errno != 0 ? errno : EIO;
        out.network = out.namespaces;
        out.unusable = true;
        return out;
    }
    out.entered = true;
    return out;
}

pid_t host_pid() {
    char link[16];
    const ssize_t n = ::readlink("/proc/self", link, sizeof link);
    std::int64_t v = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (link[i] < '0' || link[i] > '9') return ::getpid();
        v = v * 10 + (link[i] - '0');
    }
    return n > 0 && v <= 0x7fffffff ? static_cast<pid_t>(v) : ::getpid();
}

namespace {

// `prefix` then `path` into `out` (room for PATH_MAX); false when it does not fit.
bool join(char* out, const char* prefix, const char* path) {
    std::size_t at = 0;
    for (const char* part : {prefix, path}) {
        for (; *part != '\0'; ++part) {
            if (at + 1 >= PATH_MAX) return false;
            out[at++] = *part;
        }
    }
    out[at] = '\0';
    return true;
}

// Every missing folder of `path` made, up to (not including) its last component.
int make_parents(char* path) {
    for (char* c = path + 1; *c != '\0'; ++c) {
        if (*c != '/') continue;
        *c = '\0';
        const int r = ::mkdir(path, 0755);
        const int e = errno;
        *c = '/';
        if (r != 0 && e != EEXIST) return e;
    }
    return 0;
}

// One path of the view: its mount point made in the new root, then what it names bound on it.
int bind_into_view(const char* path, const char* from, bool directory) {
    char source[PATH_MAX];
    char target[PATH_MAX];
    if (!join(source, "/oldroot", from) || !join(target, "/newroot", path)) return ENAMETOOLONG;
    if (const int e = make_parents(target); e != 0) return e;
    if (directory) {
        if (::mkdir(target, 0755) != 0 && errno != EEXIST) return errno;
    } else {
        const int fd = ::open(target, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return errno;
        ::close(fd);
    }
    if (::mount(source, target, nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        const int e = errno;
        if (!directory) ::unlink(target);
        return e;
    }
    return 0;
}

// Back to the system's root, from the first pivot's tmpfs (which is then detached with all it
// holds): the run keeps the system's mounts, with its own /proc.
int leave_view(int error) {
    const int tmpfs_root = ::open("/", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (tmpfs_root >= 0 && ::chdir("/oldroot") == 0 && ::syscall(SYS_pivot_root, ".", ".") == 0 &&
        ::fchdir(tmpfs_root) == 0) {
        (void)::umount2(".", MNT_DETACH);
    }
    if (tmpfs_root >= 0) ::close(tmpfs_root);
    (void)::chdir("/");
    return error;
}

}  // namespace

int mount_run_view(const PreparedConfinement& c) {
    if (::unshare(CLONE_NEWNS) != 0) return errno;
    // Nothing mounted here reaches the system's mount namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
    // The run's own /proc first, while the system's is in full view (the kernel lets a proc be
    // mounted only then).
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return errno;
    }
    // Then a root of the run's own: a small tmpfs holding the system's programs and the run's
    // folders, each bound at its own path, and nothing else of the machine. The first pivot puts
    // the tmpfs at / with the system's root below it at /oldroot, whence every path is bound.
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") != 0) {
        return errno;
    }
    if (::chdir("/tmp") != 0 || ::mkdir("newroot", 0755) != 0 || ::mkdir("oldroot", 0755) != 0 ||
        ::syscall(SYS_pivot_root, ".", "oldroot") != 0) {
        const int e = errno;
        (void)::chdir("/");
        (void)::umount2("/tmp", MNT_DETACH);
        return e;
    }
    if (::chdir("/") != 0) return leave_view(errno);
    if (::mount("/newroot", "/newroot", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return leave_view(errno);
    }
    for (std::size_t i = 0; i < c.view.size(); ++i) {
        const int e =
            bind_into_view(c.view_paths[i].c_str(), c.view_sources[i].c_str(), c.view[i].directory);
        if (e != 0 && c.view[i].required) return leave_view(e);
    }
    if (const int e = bind_into_view("/proc", "/proc", true); e != 0) return leave_view(e);
    // The run's root itself takes no files.
    (void)::mount(nullptr, "/newroot", nullptr,
                  MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr);
    // The second pivot: the new root at /, the tmpfs and the system's root detached below it.
    if (::mount(nullptr, "/oldroot", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/oldroot", MNT_DETACH) != 0) {
        return leave_view(errno);
    }
    const int old_root = ::open("/", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (old_root < 0 || ::chdir("/newroot") != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0 ||
        ::fchdir(old_root) != 0 || ::umount2(".", MNT_DETACH) != 0 || ::chdir("/") != 0) {
        return kViewBroken;  // past the point of return: no view to go back to
    }
    ::close(old_root);
    return 0;
}

void set_oom_score_adj() {
    (void)write_text("/proc/self/oom_score_adj", "1000\n", 5);
}

int apply_confinement(PreparedConfinement& c, int ruleset_fd) {
    if (!c.active) return 0;
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) return errno;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (const int e = drop_capabilities(); e != 0) return e;
    if (ruleset_fd >= 0) {
        // /proc/self is this process's own folder (the link is followed); nothing in it may be
        // written.
        allow(ruleset_fd, "/proc/self", kRead, c.handled);
        if (::syscall(SYS_landlock_restrict_self, ruleset_fd, 0u) != 0) return errno;
    }
    if (c.program.len > 0) {
        // The pid the worker knows itself by: 1 in a namespace of its own.
        const auto self = static_cast<std::uint32_t>(::getpid());
        for (const auto slot : c.self_slots)
            c.filter[slot].k = self;
        c.program.filter = c.filter.data();
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &c.program) != 0) return errno;
    }
    return 0;
}

}  // namespace detail

}  // namespace wordmere::worker
