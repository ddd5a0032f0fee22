// Frame rate of a continuous scan from an unpaced camera, with the preview off,
// against the rates of decoding the same pictures alone and of capturing them alone:
// what the scan loop adds (capture, conversion, reports, locking) over the reading
// itself, and how near it comes to the slower of its two stages, which it overlaps.
// The camera sends raw pictures, or JPEGs as webcams do at 720p and above, whose
// capture decodes each one. With a display, the scan runs once more with its preview on.
#include "BenchSupport.h"

#include <vindrel/vindrel.h>

#include <virtual_webcam.h>

#include <ZXing/ReadBarcode.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long kFramesPerScan = 100;
constexpr double kGoal = 0.10;
// Capture and reading overlap: the scan keeps pace with the slower of the two.
constexpr double kStageGoal = 0.90;
// The preview, drawn on the window's own thread, costs the unpaced scan at most 10 %.
constexpr double kPreviewGoal = 0.90;
constexpr int kJpegQuality = 90;

struct LoopCase {
    std::string name; // e.g. "1920x1080/nocode/jpeg"
    cv::Mat served;   // what the camera is given
    cv::Mat read;     // what the reader gets: the served picture, or it after a JPEG round trip
    bool jpeg = false;
};

void ServeOn(const LoopCase& c) {
    vwebcam::Reset();
    vwebcam::AddDevice(0);
    if (c.jpeg) {
        vwebcam::SetPixelFormat(0, vwebcam::PixelFormat::Mjpeg, kJpegQuality);
    }
    vwebcam::SetFrame(0, c.served.cols, c.served.rows, c.served.data, c.served.step);
}

LoopCase MakeCase(cv::Size size, bool withCode, bool jpeg) {
    LoopCase c;
    c.name = std::to_string(size.width) + "x" + std::to_string(size.height) + (withCode ? "/code" : "/nocode") +
             (jpeg ? "/jpeg" : "");
    c.served = vbench::CameraFrame(size, withCode);
    c.jpeg = jpeg;
    if (jpeg) {
        std::vector<unsigned char> bytes;
        cv::imencode(".jpg", c.served, bytes, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality});
        c.read = cv::imdecode(bytes, cv::IMREAD_COLOR);
    } else {
        c.read = c.served;
    }
    return c;
}

using Clock = std::chrono::steady_clock;

void CountReport(char*, char*, void* user) {
    static_cast<std::atomic<long>*>(user)->fetch_add(1);
}

void ContinuousScan(benchmark::State& state, const LoopCase* c, bool preview) {
    ServeOn(*c);
    void* gateway = qr_create_gateway();
    std::atomic<long> reports{0};
    long frames = 0;
    // The decode helper's CPU over the frames counted: how busy the slower stage keeps it.
    double helperNs = 0;
    long helperFrames = 0;
    for (auto _ : state) {
        // A window at 0,0 of size 0,0 shows the picture pixel for pixel.
        if (qr_gateway_try_init(gateway, 0, false, preview, 0, 0, 0, 0, 0) != 0) {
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
            const double helperAtFirst = vbench::ChildrenCpuNs();
            long framesNow = framesBefore;
            while ((framesNow = vwebcam::GetStats(0).framesServed) < framesBefore + kFramesPerScan &&
                   Clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            helperNs += vbench::ChildrenCpuNs() - helperAtFirst;
            helperFrames += framesNow - framesBefore;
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
    state.counters["helper_cpu_ms"] = helperFrames > 0 ? helperNs / 1e6 / static_cast<double>(helperFrames) : 0;
}

// The camera alone, read as the library reads it: how much of the loop is capture.
void CaptureAlone(benchmark::State& state, const LoopCase* c) {
    ServeOn(*c);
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

void DecodeAlone(benchmark::State& state, const LoopCase* c) {
    const ZXing::DecodeHints hints = vbench::LibraryHints();
    for (auto _ : state) {
        const ZXing::Result result = ZXing::ReadBarcode(vbench::ViewOf(c->read), hints);
        benchmark::DoNotOptimize(result.text().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Decoding alone while another thread captures from the camera as fast as it can: the
// two stages side by side with no loop between them, so what they cost each other
// (cores, caches, memory bandwidth) shows apart from what the loop adds.
void DecodeBesideCapture(benchmark::State& state, const LoopCase* c) {
    ServeOn(*c);
    cv::VideoCapture capture(0, cv::CAP_ANY);
    if (!capture.isOpened()) {
        state.SkipWithError("camera 0 cannot be opened");
        return;
    }
    std::atomic<bool> done{false};
    std::thread capturing([&] {
        cv::Mat picture;
        while (!done.load()) {
            capture.read(picture);
        }
    });
    const ZXing::DecodeHints hints = vbench::LibraryHints();
    for (auto _ : state) {
        const ZXing::Result result = ZXing::ReadBarcode(vbench::ViewOf(c->read), hints);
        benchmark::DoNotOptimize(result.text().data());
    }
    done = true;
    capturing.join();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

} // namespace

int main(int argc, char** argv) {
    auto cases = std::make_unique<std::vector<LoopCase>>();
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        cases->push_back(MakeCase(size, true, false));
        cases->push_back(MakeCase(size, false, false));
    }
    // Webcams send JPEGs from 720p on.
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        cases->push_back(MakeCase(size, true, true));
        cases->push_back(MakeCase(size, false, true));
    }
    const char* display = std::getenv("DISPLAY");
    const bool preview = display != nullptr && *display != '\0';
    if (!preview) {
        std::fprintf(stderr, "loop_bench: NO DISPLAY: the scans with the preview on are left out\n");
    }
    for (const auto& c : *cases) {
        benchmark::RegisterBenchmark(("loop/scan/" + c.name).c_str(), ContinuousScan, &c, false)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        if (preview) {
            benchmark::RegisterBenchmark(("loop/scan-preview/" + c.name).c_str(), ContinuousScan, &c, true)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("loop/decode/" + c.name).c_str(), DecodeAlone, &c)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("loop/capture/" + c.name).c_str(), CaptureAlone, &c)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("loop/decode-beside-capture/" + c.name).c_str(), DecodeBesideCapture, &c)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    vbench::KeepingReporter reporter;
    if (!vbench::RunBenchmarks(argc, argv, &reporter)) {
        return 1;
    }

    std::printf("\n%-24s %9s %10s %10s %11s %14s %13s %11s %8s %11s %22s\n", "frames", "scan fps", "decode fps",
                "loop adds", "capture fps", "decode+capture", "scan / slower", "preview fps", "on / off", "helper busy",
                "decode beside capture");
    std::printf("%-24s (goals: loop adds <= %.0f%%, scan / slower >= %.2f, preview on / off >= %.2f)\n", "",
                kGoal * 100, kStageGoal, kPreviewGoal);
    for (const auto& c : *cases) {
        const double scanFps = reporter.ItemsPerSecond("loop/scan/" + c.name + "/manual_time");
        const double decodeFps = reporter.ItemsPerSecond("loop/decode/" + c.name + "/real_time");
        if (scanFps <= 0 || decodeFps <= 0) {
            continue;
        }
        const double captureFps = reporter.ItemsPerSecond("loop/capture/" + c.name + "/real_time");
        const double previewFps = reporter.ItemsPerSecond("loop/scan-preview/" + c.name + "/manual_time");
        const double adds = decodeFps / scanFps - 1;
        // The rate that capture and decoding one after the other would give on their own.
        const double serialFps = captureFps > 0 ? 1 / (1 / decodeFps + 1 / captureFps) : 0;
        const double slowerFps = captureFps > 0 ? std::min(captureFps, decodeFps) : decodeFps;
        const double ofSlower = scanFps / slowerFps;
        const double onOff = previewFps / scanFps;
        // The helper's CPU per frame over the scan's time per frame; 0 when reading in-process.
        const double besideFps = reporter.ItemsPerSecond("loop/decode-beside-capture/" + c.name + "/real_time");
        const double busy = reporter.Counter("loop/scan/" + c.name + "/manual_time", "helper_cpu_ms") * scanFps / 1000;
        std::printf("%-24s %9.1f %10.1f %9.1f%% %11.1f %14.1f %13.2f %11.1f %8.2f %10.0f%% %22.1f%s%s\n",
                    c.name.c_str(), scanFps, decodeFps, adds * 100, captureFps, serialFps, ofSlower, previewFps, onOff,
                    busy * 100, besideFps, ofSlower < kStageGoal ? "  scan under goal" : "",
                    previewFps > 0 && onOff < kPreviewGoal ? "  preview under goal" : "");
    }
    benchmark::Shutdown();
    return 0;
}
