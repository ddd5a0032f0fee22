// A scan's wait between two camera requests while its camera fails: ends early
// when woken, so a stop or a timeout never waits for the pause to run out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vindrel {

class ScanPause {
public:
    // Waits up to `longest`, or until `done()` holds; `done` is tested under the
    // pause's lock, before sleeping and after every wake-up.
    template <class Done> void Wait(std::chrono::steady_clock::duration longest, Done done) {
        std::unique_lock<std::mutex> guard(mutex);
        wakeup.wait_for(guard, longest, done);
    }
    // Call after changing what `done` tests; taking the lock first means the change
    // cannot fall between a waiter's test and its sleep.
    void Wake() {
        { std::lock_guard<std::mutex> guard(mutex); }
        wakeup.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable wakeup;
};

} // namespace vindrel
