#include "Platform.h"

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vindrel::platform {

int CreateSharedMemory(const char* name, std::size_t /*largest*/) {
    const int memory = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // A reader shrinking the memory would have the host's next access die of SIGBUS. A
    // reader handed a read-only descriptor must not reopen it writable through /proc:
    // the mode is checked at every open, not for descriptors open already.
    if (memory >= 0 && (fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK) != 0 || fchmod(memory, S_IRUSR) != 0)) {
        close(memory);
        return -1;
    }
    return memory;
}

bool ResizeSharedMemory(int memory, std::size_t size) {
    int result = 0;
    do {
        result = ftruncate(memory, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

std::size_t SharedMemorySize(int memory) {
    // Not fstat: the C library makes it a call that also states paths, which a confined
    // helper may not make. The offset is of no use to anyone: memory is only mapped.
    const off_t end = lseek(memory, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<std::size_t>(end);
}

void* MapSharedMemory(int memory, std::size_t size, bool writable) {
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* address = mmap(nullptr, size, protection, MAP_SHARED, memory, 0);
    return address == MAP_FAILED ? nullptr : address;
}

void UnmapSharedMemory(void* address, std::size_t size) {
    if (address != nullptr) {
        munmap(address, size);
    }
}

int ReadOnlyDescriptor(int memory) {
    // Reopening through /proc gives a descriptor of its own, with its own access mode.
    const std::string path = "/proc/self/fd/" + std::to_string(memory);
    // A duplicate would share the host's writable access, so without /proc there is none.
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void* ReserveSharedMemory(int /*memory*/, std::size_t size) {
    void* address = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return address == MAP_FAILED ? nullptr : address;
}

bool MapSharedMemoryAt(int memory, std::size_t offset, std::size_t size, void* address) {
    void* mapped =
        mmap(address, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, memory, static_cast<off_t>(offset));
    return mapped == address;
}

void DiscardSharedMemory(void* address, std::size_t size) {
    madvise(address, size, MADV_REMOVE);
}

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool CreateSocketPair(int& first, int& second) {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    first = pair[0];
    second = pair[1];
    return true;
}

bool SendAll(int socket, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL: a dead peer must give EPIPE, not end the host.
        const ssize_t sent = send(socket, next, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        next += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int socket, void* data, std::size_t size) {
    char* next = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t received = recv(socket, next, size, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            return false;
        }
        next += received;
        size -= static_cast<std::size_t>(received);
    }
    return true;
}

bool WaitReadable(int socket, int timeoutMs) {
    pollfd entry{socket, POLLIN, 0};
    for (;;) {
        const int ready = poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0;
    }
}

unsigned WaitForDescriptors(const int* fds, int count, int writing, int timeoutMs) {
    pollfd entries[8];
    if (count < 0 || count > 8) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        entries[i] = {fds[i], static_cast<short>(fds[i] == writing ? POLLOUT : POLLIN), 0};
    }
    if (poll(entries, static_cast<nfds_t>(count), timeoutMs) <= 0) {
        return 0;
    }
    unsigned ready = 0;
    for (int i = 0; i < count; ++i) {
        if (entries[i].revents != 0) {
            ready |= 1u << i;
        }
    }
    return ready;
}

bool SetNonBlocking(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

long ReadAvailable(int descriptor, void* data, std::size_t size) {
    const ssize_t got = read(descriptor, data, size);
    if (got < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
    }
    return static_cast<long>(got);
}

long WriteAvailable(int socket, const void* data, std::size_t size) {
    const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
    }
    return static_cast<long>(sent);
}

bool CreatePipe(int& reading, int& writing) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    if (!SetNonBlocking(ends[0])) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    reading = ends[0];
    writing = ends[1];
    return true;
}

void CloseDescriptor(int descriptor) {
    if (descriptor >= 0) {
        close(descriptor);
    }
}

namespace {

int OpenProcessHandle(pid_t processId) {
#if defined(SYS_pidfd_open)
    const long handle = syscall(SYS_pidfd_open, processId, 0);
    return handle >= 0 ? static_cast<int>(handle) : -1;
#else
    (void)processId;
    return -1;
#endif
}

#if !defined(P_PIDFD)
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

// waitid on the child, through its handle where the kernel takes one.
int WaitChild(const ChildProcess& child, siginfo_t& info, int options) {
    int result = -1;
    do {
        result = child.handle >= 0 ? waitid(P_PIDFD, static_cast<id_t>(child.handle), &info, options) : -1;
        if (child.handle < 0 || (result != 0 && errno == EINVAL)) {
            result = waitid(P_PID, static_cast<id_t>(child.id), &info, options);
        }
    } while (result != 0 && errno == EINTR);
    return result;
}

// False once the child has been reaped, by us or by anyone: its id may be another's then.
// Running or ended-but-unreaped, the id is still the child's.
bool StillOurs(const ChildProcess& child) {
    siginfo_t info{};
    return WaitChild(child, info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

} // namespace

SpawnResult SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<int>& passedFds, int errorFd, ChildProcess& child) {
    child = ChildProcess{};
    if (program.empty() || program[0] != '/') {
        return SpawnResult::NotRunnable;
    }
    const int firstTarget = 3;
    const int firstFree = firstTarget + static_cast<int>(passedFds.size());
    // Copies above every target, so that no dup2 overwrites a source still to be placed.
    std::vector<int> sources;
    bool copied = true;
    for (const int fd : passedFds) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, firstFree);
        if (copy < 0) {
            copied = false;
            break;
        }
        sources.push_back(copy);
    }
    const int errorCopy = copied && errorFd >= 0 ? fcntl(errorFd, F_DUPFD_CLOEXEC, firstFree) : -1;
    copied = copied && (errorFd < 0 || errorCopy >= 0);
    int failure = EAGAIN;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (copied && posix_spawn_file_actions_init(&actions) == 0) {
        if (posix_spawnattr_init(&attributes) == 0) {
            bool ready = true;
            for (std::size_t i = 0; i < sources.size(); ++i) {
                ready = ready &&
                        posix_spawn_file_actions_adddup2(&actions, sources[i], firstTarget + static_cast<int>(i)) == 0;
            }
            ready = ready && (errorCopy < 0 || posix_spawn_file_actions_adddup2(&actions, errorCopy, 2) == 0);
            // The host's terminal and output are no business of the child's.
            ready = ready && posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0;
            ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, firstFree) == 0;
            // Its own process group: a terminal's Ctrl-C meant for the host must not end a
            // decode half way; the host's end reaches it through DieWithParent.
            sigset_t noSignals;
            sigemptyset(&noSignals);
            ready = ready && posix_spawnattr_setsigmask(&attributes, &noSignals) == 0 &&
                    posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
                    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP) == 0;
            std::vector<std::string> words;
            words.push_back(program.substr(program.rfind('/') + 1));
            words.insert(words.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            argv.reserve(words.size() + 1);
            for (std::string& word : words) {
                argv.push_back(word.data());
            }
            argv.push_back(nullptr);
            pid_t started = -1;
            failure =
                ready ? posix_spawn(&started, program.c_str(), &actions, &attributes, argv.data(), environ) : EAGAIN;
            if (failure == 0) {
                child.id = started;
            }
            posix_spawnattr_destroy(&attributes);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    for (const int copy : sources) {
        close(copy);
    }
    if (errorCopy >= 0) {
        close(errorCopy);
    }
    if (child.id <= 0) {
        child = ChildProcess{};
        return failure == EAGAIN || failure == ENOMEM ? SpawnResult::Failed : SpawnResult::NotRunnable;
    }
    child.handle = OpenProcessHandle(static_cast<pid_t>(child.id)); // closed on exec by itself
    // Gone and reaped by the host already: the handle might name whoever took the id.
    if (!StillOurs(child)) {
        CloseDescriptor(child.handle);
        child = ChildProcess{};
        return SpawnResult::Failed;
    }
    return SpawnResult::Started;
}

void KillChild(const ChildProcess& child) {
    if (child.id <= 0) {
        return;
    }
#if defined(SYS_pidfd_send_signal)
    if (child.handle >= 0) {
        // Names the process itself: harmless once it has gone, whoever has its id now.
        syscall(SYS_pidfd_send_signal, child.handle, SIGKILL, nullptr, 0);
        return;
    }
#endif
    // Without a handle the id is checked first; only a reaping in the instant between the
    // check and the signal, and the id's reuse in that instant, could mislead it.
    if (StillOurs(child)) {
        kill(static_cast<pid_t>(child.id), SIGKILL);
    }
}

std::string ReapChild(ChildProcess& child) {
    if (child.id <= 0) {
        return {};
    }
    siginfo_t info{};
    const int result = WaitChild(child, info, WEXITED);
    CloseDescriptor(child.handle);
    child = ChildProcess{};
    if (result != 0) {
        return "reaped by the host";
    }
    if (info.si_code == CLD_EXITED) {
        return "exit code " + std::to_string(info.si_status);
    }
    return "signal " + std::to_string(info.si_status);
}

int PassedDescriptor(int position) {
    // SpawnProcess moved them there, in order, after the three standard streams.
    return position >= 0 ? 3 + position : -1;
}

long CurrentProcessId() {
    return static_cast<long>(getpid());
}

bool ForbidCoreFiles() {
    const rlimit none{0, 0};
    // The limit covers core files written by the kernel; not dumpable also stops a
    // collector the kernel would pipe the core to.
    return setrlimit(RLIMIT_CORE, &none) == 0 && prctl(PR_SET_DUMPABLE, 0) == 0;
}

bool DieWithParent(long expectedParent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        return false;
    }
    // The parent may have gone before the request above took effect.
    return static_cast<long>(getppid()) == expectedParent;
}

bool LimitMemory(std::size_t addressSpace, std::size_t data) {
    const auto lower = [](int resource, std::size_t bytes) {
        rlimit limit{};
        if (getrlimit(resource, &limit) != 0) {
            return false;
        }
        const rlim_t wanted = static_cast<rlim_t>(bytes);
        limit.rlim_cur = std::min(limit.rlim_cur, wanted);
        limit.rlim_max = std::min(limit.rlim_max, wanted);
        return setrlimit(resource, &limit) == 0;
    };
    return lower(RLIMIT_AS, addressSpace) && lower(RLIMIT_DATA, data);
}

void KeepFreedMemory() {
    // Fixed thresholds also end glibc's own adjusting of them.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

const char* EnvironmentSetting(const char* name) {
    return secure_getenv(name);
}

std::string ExecutableFolder() {
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return {};
    }
    const std::string whole(path.data(), static_cast<std::size_t>(length));
    const auto slash = whole.rfind('/');
    return slash == std::string::npos ? std::string() : whole.substr(0, slash + 1);
}

bool IsExecutableFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace vindrel::platform
