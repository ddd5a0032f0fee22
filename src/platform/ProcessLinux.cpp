#include "Platform.h"

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vindrel::platform {

int CreateSharedMemory(const char* name) {
    return memfd_create(name, MFD_CLOEXEC);
}

bool ResizeSharedMemory(int memory, std::size_t size) {
    int result = 0;
    do {
        result = ftruncate(memory, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

std::size_t SharedMemorySize(int memory) {
    struct stat status {};
    if (fstat(memory, &status) != 0 || status.st_size < 0) {
        return 0;
    }
    return static_cast<std::size_t>(status.st_size);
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
    const int reopened = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Without /proc the reader still maps read-only; it just could map otherwise.
    return reopened >= 0 ? reopened : fcntl(memory, F_DUPFD_CLOEXEC, 0);
}

void* ReserveAddressSpace(std::size_t size) {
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

void CloseDescriptor(int descriptor) {
    if (descriptor >= 0) {
        close(descriptor);
    }
}

long SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<int>& passedFds) {
    if (program.empty() || program[0] != '/') {
        return -1;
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
    long processId = -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (copied && posix_spawn_file_actions_init(&actions) == 0) {
        if (posix_spawnattr_init(&attributes) == 0) {
            bool ready = true;
            for (std::size_t i = 0; i < sources.size(); ++i) {
                ready = ready &&
                        posix_spawn_file_actions_adddup2(&actions, sources[i], firstTarget + static_cast<int>(i)) == 0;
            }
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
            pid_t child = -1;
            if (ready && posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ) == 0) {
                processId = child;
            }
            posix_spawnattr_destroy(&attributes);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    for (const int copy : sources) {
        close(copy);
    }
    return processId;
}

void KillProcess(long processId) {
    if (processId > 0) {
        kill(static_cast<pid_t>(processId), SIGKILL);
    }
}

std::string ReapProcess(long processId) {
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = waitpid(static_cast<pid_t>(processId), &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
        return "unknown end";
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

long CurrentProcessId() {
    return static_cast<long>(getpid());
}

bool DieWithParent(long expectedParent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        return false;
    }
    // The parent may have gone before the request above took effect.
    return static_cast<long>(getppid()) == expectedParent;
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
