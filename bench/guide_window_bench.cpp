// Cost of composing one preview picture (mirror, tinted bands, hint text).
#include "BenchSupport.h"

#include "camera/CameraController.h"

#include <virtual_webcam.h>

#include <memory>

namespace {

void GuideWindow(benchmark::State& state) {
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    vwebcam::Reset();
    vwebcam::AddDevice(0);
    CameraController camera(0); // AddGuideWindow needs nothing of the camera but its object
    camera.SetPreviewMirrorOnOff(state.range(2) != 0);
    const cv::Mat frame = vbench::CameraFrame(size, true);
    for (auto _ : state) {
        // Unmirrored, the picture is drawn on in place, as in a scan: each turn gets a fresh one.
        state.PauseTiming();
        cv::Mat picture = frame.clone();
        state.ResumeTiming();
        cv::Mat preview = camera.AddGuideWindow(picture);
        benchmark::DoNotOptimize(preview.data);
    }
}

} // namespace

BENCHMARK(GuideWindow)
    ->ArgNames({"width", "height", "mirror"})
    ->Args({640, 480, 1})
    ->Args({640, 480, 0})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 0})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
