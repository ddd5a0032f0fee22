// What a host program can see of its own threads and its children, and a way to hold one
// of its threads still at a point of the test's choosing.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace htest {

using Clock = std::chrono::steady_clock;

// Ids of the children of every thread of this process, as the kernel lists them.
inline std::vector<long> ChildIds() {
    std::vector<long> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        long id = 0;
        while (list >> id) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Ids of the children of the calling thread.
inline std::vector<long> ChildIdsOfThisThread() {
    std::ifstream list("/proc/thread-self/children");
    std::vector<long> ids;
    for (long id = 0; list >> id;) {
        ids.push_back(id);
    }
    return ids;
}

// The state letter of a process (R, S, T, Z ...), '?' once it is gone.
inline char ProcessState(long id) {
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// A line of /proc/<id>/status ("Seccomp", "Uid" ...) after its name, or "".
inline std::string StatusField(long id, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(id) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "";
}

// True while the thread of this process sleeps in a futex wait (a mutex or condition).
inline bool WaitsOnFutex(long threadId) {
    std::ifstream call("/proc/self/task/" + std::to_string(threadId) + "/syscall");
    long number = -1;
    return (call >> number) && number == SYS_futex;
}

inline long ThreadId() {
    return static_cast<long>(syscall(SYS_gettid));
}

// Polls `done` until it holds or `seconds` have passed; says whether it held.
template <class Done> bool WaitUntil(Done done, double seconds = 10.0) {
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!done()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Holds a thread inside a signal handler until released: the thread stops wherever it is,
// as a busy machine could stop it, and goes on from there afterwards.
class Freezer {
public:
    Freezer() {
        sem_init(&Thaw(), 0, 0);
        struct sigaction action {};
        action.sa_handler = &Freezer::Hold;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous);
    }
    ~Freezer() {
        sigaction(SIGUSR1, &previous, nullptr);
        sem_destroy(&Thaw());
    }
    Freezer(const Freezer&) = delete;
    Freezer& operator=(const Freezer&) = delete;

    // True once the thread is held.
    bool Freeze(pthread_t thread) {
        const int before = Held().load();
        pthread_kill(thread, SIGUSR1);
        return WaitUntil([&] { return Held().load() > before; });
    }
    void Release() { sem_post(&Thaw()); }

private:
    static void Hold(int) {
        Held().fetch_add(1);
        while (sem_wait(&Thaw()) != 0) {
        }
    }
    static std::atomic<int>& Held() {
        static std::atomic<int> held{0};
        return held;
    }
    static sem_t& Thaw() {
        static sem_t thaw;
        return thaw;
    }
    struct sigaction previous {};
};

} // namespace htest
