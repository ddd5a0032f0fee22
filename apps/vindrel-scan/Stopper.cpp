#include "Stopper.h"

#include "Options.h"
#include "StopSignals.h"

#include <vindrel/vindrel.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace scan {

Stopper::Stopper() : thread_([this] { Run(); }) {}

Stopper::~Stopper() {
    done_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Stopper::BeginScan(void* gateway, double seconds, const std::string& snapshot) {
    using Clock = std::chrono::steady_clock;
    std::lock_guard<std::mutex> guard(mutex_);
    gateway_ = gateway;
    snapshot_ = snapshot;
    deadline_ = seconds > 0
                    ? Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
                    : Clock::time_point::max();
}

void Stopper::EndScan() {
    std::lock_guard<std::mutex> guard(mutex_);
    gateway_ = nullptr;
}

void Stopper::Run() {
    while (!done_.load()) {
        const int received = StopSignalWithin50ms();
        std::lock_guard<std::mutex> guard(mutex_);
        if (received != 0 && gateway_ == nullptr) {
            // No scan to end: what was printed stays, the rest is not done.
            std::fflush(stdout);
            std::_Exit(128 + received);
        }
        if (received != 0 && signal_.load() == 0) {
            signal_.store(received);
        }
        if (gateway_ != nullptr && (signal_.load() != 0 || std::chrono::steady_clock::now() >= deadline_)) {
            StopScan();
        }
    }
}

void Stopper::StopScan() {
    if (!snapshot_.empty() && snapshotStatus_.load() < 0) {
        // The camera is released by qr_stop, so the picture is taken first.
        const int status = qr_try_get_current_preview(gateway_, snapshot_.c_str());
        snapshotError_ = qr_last_error_utf8();
        snapshotStatus_.store(status);
    }
    // Again at every turn until the scan call returns: a stop that came just before the
    // scan began would otherwise be lost.
    qr_stop(gateway_);
}

} // namespace scan
