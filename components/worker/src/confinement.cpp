// Confinement of a worker on Linux.
//
// - No new privileges (PR_SET_NO_NEW_PRIVS): a setuid or file-capability program the worker
//   executes runs with the worker's own rights. Always available.
// - Core dumps off: RLIMIT_CORE 0, soft and hard, so the worker cannot raise it again. (The
//   dumpable flag is reset by the kernel at exec, so it is the limit that holds.)
// - No network: a seccomp filter refuses socket() for every family with EACCES (a worker speaks
//   only through its pipes and outbox; an AF_UNIX socket could reach the user's session bus and
//   start programs outside the run), and io_uring, whose requests bypass the filter. Where the
//   kernel has no seccomp filters, Landlock's network rules (ABI 4) still refuse TCP.
// - File system (Landlock, kernel 5.13 on, when enabled at boot): read and execute under the
//   module folder and the system's program and library folders (/usr, /lib*, the loader's files
//   in /etc, /proc for the sanitizer and the loader); read the run's input files; read and
//   write the run's own folders; nothing else. Every right of the kernel's ABI is handled, so
//   what is not granted is refused. From ABI 6 the worker also cannot signal processes outside
//   its domain or reach abstract UNIX sockets.
// What the kernel lacks is said once on standard error, and the worker runs as confined as it
// allows.

#include "confinement.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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

std::uint64_t handled_fs(int abi) {
    std::uint64_t rights = (1ull << 13) - 1;
    if (abi >= 2) rights |= kRefer;
    if (abi >= 3) rights |= kTruncate;
    if (abi >= 5) rights |= kIoctlDev;
    return rights;
}

int landlock_errno = 0;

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
    return s;
}

std::atomic<bool> confinement_on{true};

void say_gaps_once(const ConfinementSupport& s) {
    static std::once_flag once;
    std::call_once(once, [&s] {
        for (const auto& gap : {s.file_gap(), s.network_gap()}) {
            if (!gap.empty()) std::fprintf(stderr, "wordmere-zuno: workers run %s\n", gap.c_str());
        }
        if (!s.seccomp && s.landlock_abi >= 4) {
            std::fprintf(stderr,
                         "wordmere-zuno: workers run with TCP refused but other sockets open: "
                         "the kernel has no seccomp filters\n");
        }
    });
}

// Adds a rule for `path`, if it exists, with `rights` (those a file takes, for a file).
void allow(int ruleset, const std::filesystem::path& path, std::uint64_t rights,
           std::uint64_t handled) {
    base::UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return;
    rights &= handled;
    if (!S_ISDIR(st.st_mode)) rights &= kFileRights;
    if (rights == 0) return;
    PathBeneathAttr rule{rights, fd.get()};
    (void)::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0);
}

base::UniqueFd landlock_ruleset(int abi, const std::filesystem::path& module_root,
                                const WorkerAccess& access) {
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
    const auto handled = attr.handled_access_fs;
    const auto read = kExecute | kReadFile | kReadDir;
    const auto read_write = handled & ~(kMakeChar | kMakeBlock | kIoctlDev);
    // The programs, libraries and data every worker may need (the loader, ICU, gconv, locales),
    // and /proc, which the loader and the sanitizer read about their own process. A process of
    // another domain cannot be inspected through it: Landlock refuses ptrace-like access.
    for (const char* system : {"/usr",
                               "/lib",
                               "/lib64",
                               "/lib32",
                               "/libx32",
                               "/bin",
                               "/sbin",
                               "/proc",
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
                               "/dev/random"}) {
        allow(ruleset.get(), system, read, handled);
    }
    allow(ruleset.get(), "/dev/null", kReadFile | kWriteFile | kTruncate, handled);
    allow(ruleset.get(), module_root, read, handled);
    for (const auto& path : access.read)
        allow(ruleset.get(), path, kReadFile | kReadDir, handled);
    for (const auto& path : access.write)
        allow(ruleset.get(), path, read_write, handled);
    return ruleset;
}

// socket() refused with EACCES, io_uring with ENOSYS, foreign system-call conventions (32-bit
// entry points, x32) with ENOSYS; everything else allowed.
std::vector<sock_filter> socket_filter() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    return {};
#endif
    constexpr auto errno_of = [](int e) {
        return static_cast<std::uint32_t>(SECCOMP_RET_ERRNO |
                                          (static_cast<std::uint32_t>(e) & SECCOMP_RET_DATA));
    };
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
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, errno_of(EACCES)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 425 /* io_uring_setup */, 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, errno_of(ENOSYS)));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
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

PreparedConfinement prepare_confinement(const std::filesystem::path& module_root,
                                        const WorkerAccess& access) {
    PreparedConfinement p;
    if (!worker_confinement()) return p;
    p.active = true;
    const auto& support = confinement_support();
    say_gaps_once(support);
    if (support.seccomp) {
        p.filter = socket_filter();
        p.program.len = static_cast<unsigned short>(p.filter.size());
        p.program.filter = p.filter.data();
    }
    if (support.landlock_abi > 0) {
        p.ruleset = landlock_ruleset(support.landlock_abi, module_root, access);
    }
    return p;
}

int apply_confinement(bool active, int ruleset_fd, const sock_fprog* program) {
    if (!active) return 0;
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) return errno;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (ruleset_fd >= 0 && ::syscall(SYS_landlock_restrict_self, ruleset_fd, 0u) != 0) {
        return errno;
    }
    if (program != nullptr && program->len > 0 &&
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, program) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace detail

}  // namespace wordmere::worker
