// How soon a reading succeeds again after the reading helper died: a camera frame (a
// scan's), a picture the host has, and a picture file, each read once with the helper
// alive and once right after it was killed from outside. What a death costs is the
// difference: a new helper's start, and nothing else should be in it.
#include "BenchSupport.h"

#include "decoder/DecodeOptions.h"
#include "decoder/Decoder.h"
#include "isolation/DecodeWorker.h"
#include "isolation/PictureReading.h"

#include <opencv2/imgcodecs.hpp>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Times a reading that finds its helper alive against one that comes just after the helper's end.
// Frame, Picture and File share one pattern: an untimed reading gets a helper running, the Death
// argument says whether it is then killed, and only the next reading is timed. main prepares the
// pictures and their JPEG bytes, registers both variants of each through RegisterPair, runs them,
// and finds the figures again by benchmark name for its table.
enum class Death { None, Killed };

// Kills this process's picture-file helper, the way something outside could, and returns
// once it has ended; the library finds it so at the next file.
void KillPictureFileHelper() {
    // The kernel lists children under the thread that started them, so every thread of this
    // process is walked: the helper may have been started by another one than this.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (long id = 0; children >> id;) {
            std::ifstream name("/proc/" + std::to_string(id) + "/comm");
            std::string comm;
            std::getline(name, comm);
            // The kernel keeps 15 characters of a process name, exactly the length of this prefix,
            // so a longer program name still matches. A child already gone gives an empty name and
            // is skipped.
            if (comm.rfind("vindrel-picture", 0) != 0) {
                continue;
            }
            kill(static_cast<pid_t>(id), SIGKILL);
            siginfo_t info{};
            // Blocks until the child has ended, but WNOWAIT leaves it to be reaped, so a later
            // wait for it still gets its exit status.
            waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOWAIT);
        }
    }
}

void Frame(benchmark::State& state, const cv::Mat* frame, Death death) {
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    int read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        decoder.decode(*frame); // a helper running, whichever way the last iteration went
        if (death == Death::Killed) {
            vindrel::KillDecodeWorkerForTesting();
        }
        state.ResumeTiming();
        decoder.decode(*frame);
        // Only the timed decode is counted. Averaged over the iterations, 1 means that each gave a
        // code, and 19 out of 20 gives 0.95, so a quick failure cannot pass for a quick reading.
        read += decoder.isDecoded.load() ? 1 : 0;
    }
    state.counters["read"] = benchmark::Counter(read, benchmark::Counter::kAvgIterations);
}

void Picture(benchmark::State& state, const cv::Mat* picture, Death death) {
    const ZXing::DecodeHints hints = vindrel::DecodeHintsFor(false, ZXing::BarcodeFormat::Any);
    int read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        vindrel::ReadPicture(vbench::ViewOf(*picture), hints);
        if (death == Death::Killed) {
            vindrel::KillDecodeWorkerForTesting();
        }
        state.ResumeTiming();
        const vindrel::PictureOutcome outcome = vindrel::ReadPicture(vbench::ViewOf(*picture), hints);
        // A picture that was read but gave no code counts as 0.
        read += outcome.status == vindrel::PictureOutcome::Status::Read && !outcome.readings.empty() ? 1 : 0;
    }
    state.counters["read"] = benchmark::Counter(read, benchmark::Counter::kAvgIterations);
}

void File(benchmark::State& state, const std::string* bytes, Death death) {
    const ZXing::DecodeHints hints = vindrel::DecodeHintsFor(false, ZXing::BarcodeFormat::Any);
    int read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        vindrel::ReadPictureFile(*bytes, hints);
        if (death == Death::Killed) {
            KillPictureFileHelper();
        }
        state.ResumeTiming();
        const vindrel::PictureOutcome outcome = vindrel::ReadPictureFile(*bytes, hints);
        read += outcome.status == vindrel::PictureOutcome::Status::Read && !outcome.readings.empty() ? 1 : 0;
    }
    state.counters["read"] = benchmark::Counter(read, benchmark::Counter::kAvgIterations);
}

// The pointer is used only when the benchmark runs, so the input must outlive RunBenchmarks.
// Wall-clock time is taken because this process's CPU time would leave out the helper's work; it
// also adds the "/real_time" to the name that main looks up.
template <typename Input>
void RegisterPair(const std::string& name, void (*run)(benchmark::State&, const Input*, Death), const Input* input) {
    for (const auto& [death, label] : {std::pair{Death::None, "alive"}, std::pair{Death::Killed, "after-death"}}) {
        benchmark::RegisterBenchmark((name + "/" + label).c_str(), run, input, death)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

} // namespace

int main(int argc, char** argv) {
#ifdef VINDREL_BENCH_PICTURE_WORKER
    setenv("VINDREL_PICTURE_WORKER", VINDREL_BENCH_PICTURE_WORKER, 1);
#endif
    std::vector<vbench::FrameCase> all = vbench::DecodeCases();
    auto cases = std::make_unique<std::vector<vbench::FrameCase>>();
    for (vbench::FrameCase& c : all) {
        // Without a code no reading could succeed. A "/nocode" name does not match, since the
        // slash must stand right before "code".
        if (c.name.find("/code") != std::string::npos) {
            cases->push_back(std::move(c));
        }
    }
    auto files = std::make_unique<std::vector<std::string>>();
    for (const vbench::FrameCase& c : *cases) {
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", c.bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
        files->emplace_back(jpeg.begin(), jpeg.end());
    }
    // Both vectors are complete by now: adding to them later could move the elements whose
    // addresses are registered here.
    for (std::size_t i = 0; i < cases->size(); ++i) {
        const std::string size = (*cases)[i].name.substr(0, (*cases)[i].name.find('/'));
        RegisterPair("frame/" + size, Frame, &(*cases)[i].bgr);
        RegisterPair("picture/" + size, Picture, &(*cases)[i].bgr);
        RegisterPair("file/" + size, File, &(*files)[i]);
    }
    vbench::KeepingReporter reporter;
    if (!vbench::RunBenchmarks(argc, argv, &reporter)) {
        return 1;
    }
    std::printf("\n%-20s %10s %14s %12s\n", "reading", "alive ms", "after death ms", "death ms");
    for (const char* kind : {"frame", "picture", "file"}) {
        for (const vbench::FrameCase& c : *cases) {
            const std::string name = std::string(kind) + "/" + c.name.substr(0, c.name.find('/'));
            const double alive = reporter.RealNs(name + "/alive/real_time");
            const double after = reporter.RealNs(name + "/after-death/real_time");
            // A row needs both figures. With 4,000,000 ns alive and 9,000,000 ns after a death it
            // shows 4.00, 9.00 and 5.00.
            if (alive > 0 && after > 0) {
                std::printf("%-20s %10.2f %14.2f %12.2f\n", name.c_str(), alive / 1e6, after / 1e6,
                            (after - alive) / 1e6);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
