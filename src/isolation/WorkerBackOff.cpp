/*
 * Turns faults in a row into a steady-clock moment before which Resting holds; only WaitOut
 * blocks.
 */
#include "WorkerBackOff.h"

#include <algorithm>
#include <thread>

namespace vindrel::worker {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFirstRest{100};
constexpr milliseconds kLongestRest{2000};

} // namespace

std::string WorkerBackOff::Fault(std::string trouble) {
    ++faults;
    if (faults < 2) {
        return trouble;
    }
    // Fault 2 rests 100 ms, fault 6 1600, fault 7 2000 instead of 3200; the cap of 16 keeps the
    // shift within int however long the run grows.
    const int doublings = std::min(faults - 2, 16);
    const milliseconds rest = std::min<milliseconds>(kFirstRest * (1 << doublings), kLongestRest);
    restUntil = Clock::now() + rest;
    return trouble + "; " + std::to_string(faults) + " faults in a row, no picture is read for " +
           std::to_string(rest.count()) + " ms";
}

void WorkerBackOff::Succeeded() {
    // A rest still running is not cut short here; Forget does that.
    faults = 0;
}

bool WorkerBackOff::Resting() const {
    return Clock::now() < restUntil;
}

void WorkerBackOff::WaitOut() const {
    if (Resting()) {
        std::this_thread::sleep_until(std::min(restUntil, Clock::now() + kLongestRest));
    }
}

void WorkerBackOff::Forget() {
    faults = 0;
    restUntil = {};
}

} // namespace vindrel::worker
