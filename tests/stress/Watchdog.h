// Ends a test that hangs: after its limit it prints every thread's stack (gdb
// attached from outside) and aborts, so a deadlock fails CI instead of stalling it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

// POSIX leaves this declaration to the program; posix_spawnp below hands the environment on to the
// child.
extern char** environ;

namespace vtest {

// Guards the scope it lives in: the constructor starts the countdown and the destructor calls it
// off.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::string what) : name(std::move(what)) {
        // Started in the body, when the mutex, condition and flag that the thread uses at once
        // already exist.
        thread = std::thread([this, limit] {
            std::unique_lock<std::mutex> guard(mutex);
            // Testing the flag covers false wake-ups and a disarm that comes before the wait
            // begins. The result is false only if the limit passed while still armed.
            if (changed.wait_for(guard, limit, [this] { return disarmed; })) {
                return;
            }
            // The mutex stays held from here on, so a test that finishes late blocks in the
            // destructor until the abort.
            Bark(limit);
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            disarmed = true;
        }
        // The lock is released before this point, because the waiting thread needs it to wake up
        // and the join would otherwise hang.
        changed.notify_all();
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    [[noreturn]] void Bark(std::chrono::seconds limit) const {
        std::fprintf(stderr, "\nWATCHDOG: %s still running after %lld s; stacks of every thread follow\n", name.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        const std::string pid = std::to_string(getpid());
        // gdb itself must not become the next hang.
        const char* argv[] = {"timeout",
                              "-s",
                              "KILL",
                              "60",
                              "gdb",
                              "-p",
                              pid.c_str(),
                              "-batch",
                              "-nx",
                              "-ex",
                              "set pagination off",
                              "-ex",
                              "thread apply all bt",
                              nullptr};
        pid_t child = 0;
        // Returns 0 on success and an error number otherwise.
        if (posix_spawnp(&child, "timeout", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
            int status = 0;
            while (waitpid(child, &status, 0) < 0) {
            }
        } else {
            std::fprintf(stderr, "WATCHDOG: gdb could not be started\n");
        }
        std::fprintf(stderr, "WATCHDOG: %s deadlocked or hung; aborting the test\n", name.c_str());
        std::fflush(stderr);
        std::abort();
    }

    std::string name;
    std::mutex mutex;
    std::condition_variable changed;
    bool disarmed = false;
    std::thread thread;
};

} // namespace vtest
