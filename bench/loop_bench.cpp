// Frame rate of a continuous scan from an unpaced camera, with the preview off,
// against the rates of decoding the same pictures alone and of capturing them alone:
// what the scan loop adds (capture, conversion, reports, locking) over the reading
// itself, and how near it comes to the slower of its two stages, which it overlaps.
#include "BenchSupport.h"

#include <vindrel/vindrel.h>

#include <virtual_webcam.h>

#include <ZXing/ReadBarcode.h>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr long kFramesPerScan = 100;
constexpr double kGoal = 0.10;
// Capture and reading overlap: the scan keeps pace with the slower of the two.
constexpr double kStageGoal = 0.90;

using Clock = std::chrono::steady_clock;

void CountReport(char*, char*, void* user) {
    static_cast<std::atomic<long>*>(user)->fetch_add(1);
}

void ContinuousScan(benchmark::State& state, const cv::Mat* frame) {
    vwebcam::Reset();
    vwebcam::AddDevice(0);
    vwebcam::SetFrame(0, frame->cols, frame->rows, frame->data, frame->step);
    void* gateway = qr_create_gateway();
    std::atomic<long> reports{0};
    long frames = 0;
    for (auto _ : state) {
        if (qr_gateway_try_init(gateway, 0, false, false, 0, 0, 0, 0, 0) != 0) {
            state.SkipWithError("camera 0 cannot be opened");
            break;
        }
        qr_set_continous_mode_callback(gateway, CountReport, &reports);
        vwebcam::ResetStats(0);
        // Timed from the first frame on, so that starting the stream is left out; stops
        // the scan from another thread, as a host does, once enough frames went by. It
        // looks only every millisecond, not to take the processors from the scan.
        Clock::time_point firstFrame{};
        long framesBefore = 0;
        std::thread stopper([&] {
            const auto giveUp = Clock::now() + std::chrono::seconds(120);
            while ((framesBefore = vwebcam::GetStats(0).framesServed) < 1 && Clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            firstFrame = Clock::now();
            while (vwebcam::GetStats(0).framesServed < framesBefore + kFramesPerScan && Clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            qr_stop(gateway);
        });
        qr_start_continous(gateway);
        const auto end = Clock::now();
        stopper.join();
        const std::chrono::duration<double> elapsed = end - firstFrame;
        frames += vwebcam::GetStats(0).framesServed - framesBefore;
        state.SetIterationTime(elapsed.count());
    }
    qr_destroy_gateway(gateway);
    state.SetItemsProcessed(frames);
    state.counters["reports"] = static_cast<double>(reports.load());
}

// The camera alone, read as the library reads it: how much of the loop is capture.
void CaptureAlone(benchmark::State& state, const cv::Mat* frame) {
    vwebcam::Reset();
    vwebcam::AddDevice(0);
    vwebcam::SetFrame(0, frame->cols, frame->rows, frame->data, frame->step);
    cv::VideoCapture capture(0, cv::CAP_ANY);
    if (!capture.isOpened()) {
        state.SkipWithError("camera 0 cannot be opened");
        return;
    }
    cv::Mat picture;
    for (auto _ : state) {
        picture.release(); // as the library does, so that every read allocates
        capture.read(picture);
        benchmark::DoNotOptimize(picture.data);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void DecodeAlone(benchmark::State& state, const cv::Mat* frame) {
    const ZXing::DecodeHints hints = vbench::LibraryHints();
    for (auto _ : state) {
        const ZXing::Result result = ZXing::ReadBarcode(vbench::ViewOf(*frame), hints);
        benchmark::DoNotOptimize(result.text().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

} // namespace

int main(int argc, char** argv) {
    auto cases = std::make_unique<std::vector<vbench::FrameCase>>();
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
        cases->push_back({dims + "/code", vbench::CameraFrame(size, true)});
        cases->push_back({dims + "/nocode", vbench::CameraFrame(size, false)});
    }
    for (const auto& c : *cases) {
        benchmark::RegisterBenchmark(("loop/scan/" + c.name).c_str(), ContinuousScan, &c.bgr)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("loop/decode/" + c.name).c_str(), DecodeAlone, &c.bgr)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("loop/capture/" + c.name).c_str(), CaptureAlone, &c.bgr)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    vbench::KeepingReporter reporter;
    if (!vbench::RunBenchmarks(argc, argv, &reporter)) {
        return 1;
    }

    std::printf("\n%-18s %10s %10s %10s %10s %14s %14s  (goals: loop adds <= %.0f%%, scan / slower >= %.2f)\n",
                "frames", "scan fps", "decode fps", "loop adds", "capture fps", "decode+capture", "scan / slower",
                kGoal * 100, kStageGoal);
    for (const auto& c : *cases) {
        const double scanFps = reporter.ItemsPerSecond("loop/scan/" + c.name + "/manual_time");
        const double decodeFps = reporter.ItemsPerSecond("loop/decode/" + c.name + "/real_time");
        if (scanFps <= 0 || decodeFps <= 0) {
            continue;
        }
        const double captureFps = reporter.ItemsPerSecond("loop/capture/" + c.name + "/real_time");
        const double adds = decodeFps / scanFps - 1;
        // The rate that capture and decoding one after the other would give on their own.
        const double serialFps = captureFps > 0 ? 1 / (1 / decodeFps + 1 / captureFps) : 0;
        const double slowerFps = captureFps > 0 ? std::min(captureFps, decodeFps) : decodeFps;
        const double ofSlower = scanFps / slowerFps;
        std::printf("%-18s %10.1f %10.1f %9.1f%% %10.1f %14.1f %14.2f%s\n", c.name.c_str(), scanFps, decodeFps,
                    adds * 100, captureFps, serialFps, ofSlower, ofSlower < kStageGoal ? "  under goal" : "");
    }
    benchmark::Shutdown();
    return 0;
}
