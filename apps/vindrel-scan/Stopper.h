// Waits for stop signals for the program's whole life, held back from the rest of the
// process, so it never dies mid-scan: a stop during a scan always goes through qr_stop
// from this thread, as a host's UI thread would do it; one outside a scan (start-up,
// picture files, the result's printing) ends the program at once.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace scan {

class Stopper {
public:
    // Call after HoldStopSignals.
    Stopper();
    ~Stopper();
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;

    // From now until EndScan, a stop signal, or `seconds` passing (0: never), ends the
    // scan on `gateway`; with a `snapshot` path that picture is taken just before.
    void BeginScan(void* gateway, double seconds, const std::string& snapshot);
    // The scan call has returned; later signals end the program.
    void EndScan();

    // The signal that ended the scan, 0 when none did.
    int Signal() const { return signal_.load(); }
    // The snapshot before the stop: -1 not taken, else qr_try_get_current_preview's status.
    int SnapshotStatus() const { return snapshotStatus_.load(); }
    // Its error text, read on this thread (the one the text belongs to).
    const std::string& SnapshotError() const { return snapshotError_; }

private:
    void Run();
    void StopScan(); // with mutex_ held

    std::mutex mutex_;
    void* gateway_ = nullptr; // non-null while a scan runs; guarded by mutex_
    std::string snapshot_;    // guarded by mutex_
    std::chrono::steady_clock::time_point deadline_{std::chrono::steady_clock::time_point::max()};
    std::atomic<bool> done_{false};
    std::atomic<int> signal_{0};
    std::atomic<int> snapshotStatus_{-1};
    std::string snapshotError_; // written before snapshotStatus_, read after it
    std::thread thread_;
};

} // namespace scan
