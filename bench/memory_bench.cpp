// Resident memory of a continuous scan after 100 frames and after many more: the
// loop, the reader and the reports must not keep anything per frame.
//   memory_bench [--frames=N]   (default 100000; CI passes a small N)
#include "BenchSupport.h"

#include <vindrel/vindrel.h>

#include <virtual_webcam.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Runs one long scan on a virtual camera and compares the memory held early on with that held at
// the end. The scan blocks the benchmark's thread, so a watcher thread follows the camera's frame
// count, takes both samples and then stops the scan. main takes the frame count from the arguments
// before the benchmark library sees them, and ResidentMemory hands the differences out as
// counters.
constexpr long kWarmFrames = 100;
constexpr long kGoalKiB = 1024;
long totalFrames = 100000;

using Clock = std::chrono::steady_clock;

// The user pointer must be the atomic counter registered with the callback; being atomic, it
// counts right whichever thread makes the call.
void CountReport(char*, char*, void* user) {
    static_cast<std::atomic<long>*>(user)->fetch_add(1);
}

void ResidentMemory(benchmark::State& state) {
    // A code, then pictures without: every turn reports (interval 0), code and no-code alike.
    std::vector<vwebcam::Frame> frames;
    for (const bool withCode : {true, false, false, false}) {
        const cv::Mat bgr = vbench::CameraFrame({640, 480}, withCode);
        frames.push_back(vwebcam::Frame::FromBgr(bgr.cols, bgr.rows, bgr.data, bgr.step));
    }
    vwebcam::Reset();
    vwebcam::AddDevice(0);
    vwebcam::SetFrameSequence(0, frames);

    // Written by the watcher without a lock; the benchmark's thread reads these only after joining
    // it.
    long warmKiB = 0;
    long endKiB = 0;
    long workerWarmKiB = 0;
    long workerEndKiB = 0;
    long served = 0;
    std::atomic<long> reports{0};
    void* gateway = qr_create_gateway();
    for (auto _ : state) {
        if (qr_gateway_try_init(gateway, 0, false, false, 0, 0, 0, 0, 0) != 0) {
            state.SkipWithError("camera 0 cannot be opened");
            break;
        }
        qr_set_scan_interval(gateway, 0);
        qr_set_continous_mode_callback(gateway, CountReport, &reports);
        // Cleared before the watcher starts, so that frames from before this scan cannot reach the
        // warm mark.
        vwebcam::ResetStats(0);
        std::thread watcher([&] {
            const auto giveUp = Clock::now() + std::chrono::minutes(30);
            bool warm = false;
            for (;;) {
                const long now = vwebcam::GetStats(0).framesServed;
                // The count is polled, so it may step from 97 to 104, and the sample is then taken
                // at 104. This test stands before the one for the end, so a single step past both
                // marks still takes both samples.
                if (!warm && now >= kWarmFrames) {
                    warmKiB = vbench::ResidentKiB();
                    workerWarmKiB = vbench::ChildrenResidentKiB();
                    warm = true;
                }
                if (now >= totalFrames || Clock::now() > giveUp) {
                    endKiB = vbench::ResidentKiB(); // read while the scan still runs, as at 100
                    workerEndKiB = vbench::ChildrenResidentKiB();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Makes the blocking qr_start_continous below return, so it has to come after the end
            // samples.
            qr_stop(gateway);
        });
        const auto start = Clock::now();
        qr_start_continous(gateway);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        watcher.join();
        served = vwebcam::GetStats(0).framesServed;
        state.SetIterationTime(elapsed.count());
    }
    qr_destroy_gateway(gateway);
    state.SetItemsProcessed(served);
    state.counters["frames"] = static_cast<double>(served);
    state.counters["reports"] = static_cast<double>(reports.load());
    state.counters["rss_warm_KiB"] = static_cast<double>(warmKiB);
    state.counters["rss_end_KiB"] = static_cast<double>(endKiB);
    state.counters["growth_KiB"] = static_cast<double>(endKiB - warmKiB);
    // The decode worker, when the library reads there, is part of what a scan costs.
    state.counters["worker_warm_KiB"] = static_cast<double>(workerWarmKiB);
    state.counters["worker_growth_KiB"] = static_cast<double>(workerEndKiB - workerWarmKiB);
    // Only this process's growth is held to the goal; the worker's is just reported. Growth of
    // 1024 KiB passes and 1025 prints the message, but the exit status stays the same.
    if (endKiB - warmKiB > kGoalKiB) {
        std::fprintf(stderr,
                     "memory_bench: resident memory grew by %ld KiB between frame %ld and frame %ld "
                     "(goal: at most %ld KiB)\n",
                     endKiB - warmKiB, kWarmFrames, served, kGoalKiB);
    }
}

} // namespace

int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) {
            // Text that is no number gives 0 and is refused below, as is 100; 101 is the least
            // accepted, which keeps the end mark behind the warm one.
            totalFrames = std::atol(argv[i] + 9);
            if (totalFrames <= kWarmFrames) {
                std::fprintf(stderr, "memory_bench: --frames must exceed %ld\n", kWarmFrames);
                return 64;
            }
        } else {
            // Closes the gap left by --frames: with "--frames=500 X", X moves to argv[1] and argc
            // becomes 2. kept never passes i, so no unread argument is overwritten.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // A single iteration, because the length of the scan is set by its frames and not by the
    // benchmark library.
    benchmark::RegisterBenchmark("memory/continuous/640x480", ResidentMemory)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    if (!vbench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
