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
// - A seccomp filter: socket() refused for every family with EACCES (a worker speaks only
//   through its pipes and outbox; an AF_UNIX socket could reach the user's session bus and start
//   programs outside the run); io_uring, whose requests bypass the filter, with ENOSYS; with EPERM
//   the changes of file metadata (modes, owners, times, extended attributes and inode flags, path
//   and descriptor forms: Landlock has no right for them), System V IPC and POSIX message queues
//   (objects that outlive the run), and the calls that act on another process's limits,
//   priorities, CPUs or memory (prlimit, setpriority, ioprio_set, sched_set*, process_madvise,
//   process_mrelease) unless they name the worker itself (0 or its own pid, known in the child).
//   Where the kernel has no seccomp filters, Landlock's network rules (ABI 4) still refuse TCP.
// - File system (Landlock, kernel 5.13 on, when enabled at boot): read and execute under the
//   module folder and the system's program and library folders (/usr, /lib*, the loader's files
//   in /etc); read its own /proc/<pid> only (the loader and the sanitizer read about their own
//   process; another process's environment or maps stay out of reach, and nothing there can be
//   written, its OOM score included); read the run's input files; read and write the run's own
//   folders; nothing else. Every right of the kernel's ABI is handled, so what is not granted is
//   refused. From ABI 6 the worker also cannot signal processes outside its domain or reach
//   abstract UNIX sockets.
// - A user and PID namespace of the run, where the kernel lets the user make one: its first
//   process starts the worker and dies with the reaper, and every process of the run dies with
//   it, however it detached. The worker mounts that namespace's /proc in a mount namespace of its
//   own, so that its pid names it there and the Core's processes do not show at all. The Core's
//   uid and gid are mapped to themselves; the namespace's capabilities are dropped with the rest.
// What the kernel lacks is said once on standard error, and the worker runs as confined as it
// allows.

#include "confinement.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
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
constexpr std::uint32_t kIoUringSetup = 425;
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

// Whether this user can make a user and PID namespace: tried once in a child of its own.
bool probe_run_namespace() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 0 : 1);
    if (child < 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    // The programs, libraries and data every worker may need (the loader, ICU, gconv, locales).
    // Its own /proc folder is added by the worker itself (apply_confinement).
    for (const char* system :
         {"/usr", "/lib", "/lib64", "/lib32", "/libx32", "/bin", "/sbin", "/sys/devices/system/cpu",
          "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/ld.so.preload",
          "/etc/localtime", "/etc/nsswitch.conf", "/etc/passwd", "/etc/group", "/dev/zero",
          "/dev/urandom", "/dev/random"}) {
        allow(ruleset.get(), system, kRead, handled);
    }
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

// Foreign system-call conventions (32-bit entry points, x32) with ENOSYS, then the refusals of
// the file's opening comment; everything else allowed.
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
    b.refuse(SYS_socket, EACCES);
    b.refuse(kIoUringSetup, ENOSYS);
    // Another process's limits, priorities, CPUs and memory.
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
    b.refuse_ioctls({kSetFlags, kSetFlags32, kFsSetXattr});
    // Objects that outlive the run: System V IPC and POSIX message queues.
    for (const std::uint32_t nr : std::initializer_list<std::uint32_t>{
             SYS_msgget, SYS_msgsnd, SYS_msgrcv, SYS_msgctl, SYS_semget, SYS_semop, SYS_semtimedop,
             SYS_semctl, SYS_shmget, SYS_shmat, SYS_shmdt, SYS_shmctl, SYS_mq_open, SYS_mq_unlink,
             SYS_mq_timedsend, SYS_mq_timedreceive, SYS_mq_notify, SYS_mq_getsetattr})
        b.refuse(nr, EPERM);
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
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

PreparedConfinement prepare_confinement(const std::filesystem::path& module_root,
                                        const WorkerAccess& access) {
    PreparedConfinement p;
    if (!worker_confinement()) return p;
    p.active = true;
    const auto& support = confinement_support();
    say_gaps_once(support);
    p.run_namespace = support.run_namespace;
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
    return p;
}

bool enter_run_namespace(const PreparedConfinement& c) {
    if (!c.active || !c.run_namespace) return false;
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) return false;
    // setgroups must be refused before an ordinary user may write a gid map.
    (void)write_text("/proc/self/setgroups", "deny\n", 5);
    return map_own_id("/proc/self/gid_map", c.gid) && map_own_id("/proc/self/uid_map", c.uid);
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

void mount_run_proc() {
    if (::unshare(CLONE_NEWNS) != 0) return;
    // Nothing mounted here reaches the system's mount namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    (void)::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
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
