// Per-frame cost of DecodeBarcode::decode against a bare ZXing::ReadBarcode with the
// same options on the same pictures. Real time is compared, not CPU time, so the
// figure stays honest if the reading moves out of this process. The library decodes the
// picture where camera frames live (the shared frame pool); "vindrel-copied" is the same
// picture from ordinary memory, which the decode worker gets as a copy.
#include "BenchSupport.h"

#include "decoder/Decoder.h"
#include "isolation/DecodeWorker.h"
#include "isolation/SharedFramePool.h"

#include <ZXing/ReadBarcode.h>

#include <cstdio>
#include <memory>

namespace {

constexpr double kGoal = 1.05;

void LibraryDecode(benchmark::State& state, const cv::Mat* frame) {
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    for (auto _ : state) {
        decoder.decode(*frame);
        benchmark::DoNotOptimize(decoder.barcodeData.data());
    }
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

    std::printf("\n%-22s %12s %12s %8s %10s %8s  (goal: ratio <= %.2f)\n", "frames", "vindrel ms", "zxing ms", "ratio",
                "copied ms", "ratio", kGoal);
    for (const auto& c : *cases) {
        const double mine = reporter.RealNs("decode/vindrel/" + c.name + "/real_time");
        const double copied = reporter.RealNs("decode/vindrel-copied/" + c.name + "/real_time");
        const double bare = reporter.RealNs("decode/zxing/" + c.name + "/real_time");
        if (mine <= 0 || bare <= 0 || copied <= 0) {
            continue;
        }
        const double ratio = mine / bare;
        std::printf("%-22s %12.3f %12.3f %8.3f %10.3f %8.3f%s\n", c.name.c_str(), mine / 1e6, bare / 1e6, ratio,
                    copied / 1e6, copied / bare, ratio > kGoal ? "  over goal" : "");
    }
    benchmark::Shutdown();
    return 0;
}
