// When a decode helper that keeps failing is tried again: after the second fault in a row
// it rests, twice as long after each further one, so that a picture that kills every
// helper costs a process now and then, not one per frame.
#pragma once

#include <chrono>
#include <string>

namespace vindrel::worker {

class WorkerBackOff {
public:
    // Counts a fault; from the second in a row on, `trouble` also says how long it rests.
    std::string Fault(std::string trouble);
    // A reply that could be taken: the next fault is the first in a row again.
    void Succeeded();
    bool Resting() const;
    // Sleeps until the rest is over, never longer than the longest rest.
    void WaitOut() const;
    // Faults and rest forgotten.
    void Forget();

private:
    int faults = 0; // in a row
    std::chrono::steady_clock::time_point restUntil{};
};

} // namespace vindrel::worker
