// Child processes of host tests, each under a deadline of its own: a child still
// running at its deadline is killed with everything it started, and the test ends
// there, failed, saying which child and after how long, instead of waiting for the
// runner's limit (the exception reaches the test framework, which reports it).
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace vtest {

struct ChildOutcome {
    int status = -1;        // exit status, 128 + signal when a signal ended it, -1 when not started
    bool signalled = false; // a signal ended it (an exit status of 130 is not SIGINT)
    std::string out;        // what it wrote to its standard output
};

// Reads the output pipe `fd` of child `pid` (the leader of a process group of its own)
// until it closes, then reaps the child; closes `fd`. At `limit` after the call the
// child's group is killed and std::runtime_error thrown. `onOutput` sees the output so
// far after each piece of it.
inline ChildOutcome AwaitChild(pid_t pid, int fd, std::chrono::seconds limit, const std::string& what,
                               const std::function<void(const std::string&)>& onOutput = {}) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    };
    ChildOutcome outcome;
    char buffer[4096];
    while (left() > 0) {
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(std::min<long long>(left(), 1000)));
        if (ready <= 0) {
            if (ready < 0 && errno != EINTR) {
                break;
            }
            continue;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        outcome.out.append(buffer, static_cast<size_t>(n));
        if (onOutput) {
            onOutput(outcome.out);
        }
    }
    close(fd);
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && left() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reaped == 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        throw std::runtime_error(what + ": still running after " + std::to_string(limit.count()) +
                                 " s, killed with every process it started. Output so far:\n" + outcome.out);
    }
    if (reaped == pid) {
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.signalled = WIFSIGNALED(status);
    }
    return outcome;
}

// Runs `command` with /bin/sh in a process group of its own; its standard output is
// captured, its standard error goes where the command sends it.
inline ChildOutcome RunShell(const std::string& command, std::chrono::seconds limit) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        ADD_FAILURE() << "fork failed";
        return {};
    }
    // Also here: the group must exist before it can be killed.
    setpgid(pid, pid);
    return AwaitChild(pid, pipeFds[0], limit, command);
}

} // namespace vtest
