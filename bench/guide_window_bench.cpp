// Cost of composing one preview picture (mirror, tinted bands, hint text) frame after
// frame, as a scan does, against the plain composition that makes a mirrored copy and
// four tint patches afresh for every frame.
#include "BenchSupport.h"
#include "ReferenceOverlay.h"

#include "camera/CameraController.h"

#include <virtual_webcam.h>

#include <cstdio>
#include <string>

namespace {

struct Goal {
    int width;
    int height;
    double cpuMs; // median CPU time per picture, mirrored or not
};
constexpr Goal kGoals[] = {{640, 480, 0.25}, {1920, 1080, 2.0}};

template <bool kPlain> void Compose(benchmark::State& state) {
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const bool mirror = state.range(2) != 0;
    vwebcam::Reset();
    vwebcam::AddDevice(0);
    CameraController camera(
        0, {}, *vindrel_media_table(VINDREL_MEDIA_ABI)); // AddGuideWindow needs nothing of the camera but its object
    camera.SetPreviewMirrorOnOff(mirror);
    const cv::Mat frame = vbench::CameraFrame(size, true);
    for (auto _ : state) {
        // Unmirrored, the picture is drawn on in place, as in a scan: each turn gets a fresh one.
        state.PauseTiming();
        cv::Mat picture = frame.clone();
        state.ResumeTiming();
        cv::Mat preview = kPlain ? vtest::ReferenceOverlay(picture, mirror) : camera.AddGuideWindow(picture);
        benchmark::DoNotOptimize(preview.data);
    }
}

void Sizes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"width", "height", "mirror"});
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
        bench->Args({width, height, 1})->Args({width, height, 0});
    }
    bench->Unit(benchmark::kMicrosecond);
}

std::string Name(const char* what, int width, int height, int mirror) {
    return std::string(what) + "/width:" + std::to_string(width) + "/height:" + std::to_string(height) +
           "/mirror:" + std::to_string(mirror);
}

} // namespace

BENCHMARK_TEMPLATE(Compose, false)->Name("GuideWindow")->Apply(Sizes);
BENCHMARK_TEMPLATE(Compose, true)->Name("PlainComposition")->Apply(Sizes);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    vbench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-10s %6s %14s %14s %10s\n", "frames", "mirror", "CPU ms", "plain CPU ms", "goal ms");
    for (const Goal& goal : kGoals) {
        for (const int mirror : {1, 0}) {
            const double ms = reporter.CpuNs(Name("GuideWindow", goal.width, goal.height, mirror)) / 1e6;
            const double plainMs = reporter.CpuNs(Name("PlainComposition", goal.width, goal.height, mirror)) / 1e6;
            if (ms <= 0) {
                continue;
            }
            std::printf("%4dx%-5d %6s %14.3f %14.3f %10.2f%s\n", goal.width, goal.height, mirror ? "on" : "off", ms,
                        plainMs, goal.cpuMs, ms > goal.cpuMs ? "  over goal" : "");
        }
    }
    benchmark::Shutdown();
    return 0;
}
