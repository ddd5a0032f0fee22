#include "Platform.h"

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace vindrel::platform {
namespace {

// Every system call a confined picture reader may make, whatever its arguments; anything
// not named here or below ends it with SIGSYS. Measured on the decode tests and benchmarks
// in plain and sanitizer builds; a new need is one more name in its group.
constexpr const char* kAllowed[] = {
    // Its socket, its relayed standard error, and descriptors it lets go of.
    "read",
    "readv",
    "recvfrom",
    "recvmsg",
    "write",
    "writev",
    "sendto",
    "sendmsg",
    "close",
    // Memory: the allocator, the frame memories mapped read-only (mmap, mprotect: below).
    "brk",
    "munmap",
    "mremap",
    "madvise",
    "fstat",
    "lseek",
    // Threads the picture libraries may run, and their waits.
    "futex",
    "set_robust_list",
    "get_robust_list",
    "rseq",
    "sched_yield",
    "sched_getaffinity",
    "nanosleep",
    "clock_nanosleep",
    "getpid",
    "gettid",
    "sigaltstack",
    // Clocks, and the allocator's random numbers.
    "clock_gettime",
    "clock_getres",
    "gettimeofday",
    "time",
    "getrandom",
    // What the picture-file decoders ask of the system when they first run.
    "uname",
    "sysinfo",
    // Ending: normally, or aborting on a failed assertion (tgkill: below).
    "exit",
    "exit_group",
    "rt_sigreturn",
    "rt_sigprocmask",
    "rt_sigaction",
};

bool AllowByName(scmp_filter_ctx filter, const char* name) {
    const int number = seccomp_syscall_resolve_name(name);
    // A name this machine does not have is nothing to allow.
    return number == __NR_SCMP_ERROR || seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0) == 0;
}

bool AddRules(scmp_filter_ctx filter) {
    for (const char* name : kAllowed) {
        if (!AllowByName(filter, name)) {
            return false;
        }
    }
    const scmp_datum_t noExec = PROT_EXEC;
    const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
    return
        // No new executable memory: code can only be what was loaded at the start.
        seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, noExec, 0)) == 0 &&
        seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, noExec, 0)) == 0 &&
        // Threads only, never a new process.
        seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                         SCMP_A0(SCMP_CMP_MASKED_EQ, static_cast<scmp_datum_t>(CLONE_THREAD),
                                 static_cast<scmp_datum_t>(CLONE_THREAD))) == 0 &&
        // Its flags cannot be inspected; the C library then falls back to clone.
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0 &&
        // Signals to itself only (abort).
        seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self)) == 0 &&
        // A library probing for a file learns it cannot have it, and carries on.
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(openat), 0) == 0 &&
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(open), 0) == 0 &&
        // The C library states descriptors through this call, which names paths as well:
        // refused, it falls back to defaults, and no path's metadata can be learnt.
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(newfstatat), 0) == 0 &&
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(statx), 0) == 0 &&
        // Buffered output asks whether it goes to a terminal: it never does.
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl), 0) == 0;
}

} // namespace

bool DropRoot() {
    if (geteuid() != 0 && getuid() != 0) {
        return true;
    }
    uid_t user = 65534;
    gid_t group = 65534;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwnam_r("nobody", &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        user = found->pw_uid;
        group = found->pw_gid;
    }
    // Groups first: once the user is no longer root, they can no longer be changed.
    return setgroups(0, nullptr) == 0 && setresgid(group, group, group) == 0 && setresuid(user, user, user) == 0 &&
           setuid(0) != 0;
}

Confinement ConfineToPictureReading() {
    // Without the filter mode, the kernel answers EINVAL (and no filter can be loaded).
    if (prctl(PR_GET_SECCOMP) < 0 && errno == EINVAL) {
        return Confinement::Unsupported;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return Confinement::Failed;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (filter == nullptr) {
        return Confinement::Failed;
    }
    Confinement outcome = Confinement::Failed;
    if (AddRules(filter)) {
        const int loaded = seccomp_load(filter);
        if (loaded == 0) {
            outcome = Confinement::Confined;
        } else if (loaded == -EINVAL || loaded == -ENOSYS) {
            outcome = Confinement::Unsupported;
        }
    }
    seccomp_release(filter);
    return outcome;
}

} // namespace vindrel::platform
