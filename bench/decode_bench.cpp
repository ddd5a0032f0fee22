// Per-frame cost of DecodeBarcode::decode against a bare ZXing::ReadBarcode with the
// same options on the same pictures. Real time is compared, not CPU time, so the
// figure stays honest if the reading moves out of this process. The library decodes the
// picture where camera frames live (the shared frame pool); "vindrel-copied" is the same
// picture from ordinary memory, which the decode worker gets as a copy. Through the
// decode worker, its own CPU per reading is counted too (helper_cpu_ms), against the
// bare reader's CPU in this process.
#include "BenchSupport.h"

#include "decoder/Decoder.h"
#include "isolation/DecodeWorker.h"
#include "isolation/SharedFramePool.h"

#include <ZXing/ReadBarcode.h>

#include <cstdio>
#include <memory>

namespace {

constexpr double kGoal = 1.05;
// Through the helper: its reading CPU at most kGoal x the bare reader's, and the time
// until the reply at most kGoal x the bare reading plus this.
constexpr double kWallAllowanceMs = 0.2;

void LibraryDecode(benchmark::State& state, const cv::Mat* frame) {
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    decoder.decode(*frame); // starts the worker outside the count
    const double helperBefore = vbench::ChildrenCpuNs();
    for (auto _ : state) {
        decoder.decode(*frame);
        benchmark::DoNotOptimize(decoder.barcodeData.data());
    }
    // Milliseconds per reading; 0 when reading in this process.
    state.counters["helper_cpu_ms"] =
        benchmark::Counter((vbench::ChildrenCpuNs() - helperBefore) / 1e6, benchmark::Counter::kAvgIterations);
    state.counters["found"] = decoder.isDecoded.load() ? 1 : 0;
}

void BareDecode(benchmark::State& state, const cv::Mat* frame) {
    const ZXing::DecodeHints hints = vbench::LibraryHints();
    bool found = false;
    for (auto _ : state) {
        const ZXing::Result result = ZXing::ReadBarcode(vbench::ViewOf(*frame), hints);
        found = result.isValid();
        benchmark::DoNotOptimize(result.text().data());
    }
    state.counters["found"] = found ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto cases = std::make_unique<std::vector<vbench::FrameCase>>(vbench::DecodeCases());
    auto pooled = std::make_unique<std::vector<cv::Mat>>();
    for (const auto& c : *cases) {
        pooled->emplace_back().allocator = vindrel::SharedFrameAllocator();
        c.bgr.copyTo(pooled->back());
    }
    // Each group runs back to back, so a busy neighbour hurts all sides alike.
    for (std::size_t i = 0; i < cases->size(); ++i) {
        const vbench::FrameCase& c = (*cases)[i];
        benchmark::RegisterBenchmark(("decode/vindrel/" + c.name).c_str(), LibraryDecode, &(*pooled)[i])
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("decode/vindrel-copied/" + c.name).c_str(), LibraryDecode, &c.bgr)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("decode/zxing/" + c.name).c_str(), BareDecode, &c.bgr)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    vbench::KeepingReporter reporter;
    if (!vbench::RunBenchmarks(argc, argv, &reporter)) {
        return 1;
    }

    std::printf("\n%-18s %9s %9s %7s %10s %7s %10s %9s %7s %9s\n", "frames", "wall ms", "bare ms", "ratio", "wall goal",
                "copied", "helper cpu", "bare cpu", "ratio", "host cpu");
    std::printf("%-18s (goals: wall <= %.2f x bare + %.1f ms; helper cpu <= %.2f x bare cpu; in-process: ratio <= "
                "%.2f)\n",
                "", kGoal, kWallAllowanceMs, kGoal, kGoal);
    for (const auto& c : *cases) {
        const std::string mineName = "decode/vindrel/" + c.name + "/real_time";
        const std::string bareName = "decode/zxing/" + c.name + "/real_time";
        const double mine = reporter.RealNs(mineName) / 1e6;
        const double copied = reporter.RealNs("decode/vindrel-copied/" + c.name + "/real_time") / 1e6;
        const double bare = reporter.RealNs(bareName) / 1e6;
        if (mine <= 0 || bare <= 0) {
            continue;
        }
        const double helperCpu = reporter.Counter(mineName, "helper_cpu_ms");
        const double bareCpu = reporter.CpuNs(bareName) / 1e6;
        const double hostCpu = reporter.CpuNs(mineName) / 1e6;
        const bool inHelper = helperCpu > 0;
        const double wallGoal = inHelper ? kGoal * bare + kWallAllowanceMs : kGoal * bare;
        const double cpuRatio = inHelper ? helperCpu / bareCpu : hostCpu / bareCpu;
        std::printf("%-18s %9.3f %9.3f %7.3f %10.3f %7.3f %10.3f %9.3f %7.3f %9.3f%s%s\n", c.name.c_str(), mine, bare,
                    mine / bare, wallGoal, copied, helperCpu, bareCpu, cpuRatio, hostCpu,
                    mine > wallGoal ? "  wall over goal" : "", cpuRatio > kGoal ? "  cpu over goal" : "");
    }
    benchmark::Shutdown();
    return 0;
}
