/*
 * Builds repeatable camera-like frames, chooses where the library decodes them, and reads memory
 * and CPU use from /proc. RunBenchmarks settles the decode place through an environment variable
 * before anything is run. KeepingReporter stores figures by run name while the console output is
 * printed, and its lookup methods serve the summaries once the runs are over. Figures for children
 * cover the direct children alive at the moment of reading, so CPU spent on a piece of work is the
 * difference between two readings.
 */
#include "BenchSupport.h"

#include "TestPictures.h"
#include "decoder/DecodeOptions.h"

#include <ZXing/BarcodeFormat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace vbench {

cv::Mat CameraFrame(cv::Size size, bool withCode) {
    cv::Mat frame = withCode ? vtest::PlaceOn(vtest::RenderSymbol(ZXing::BarcodeFormat::QRCode,
                                                                  vtest::SampleText(ZXing::BarcodeFormat::QRCode), 4),
                                              size)
                             : vtest::BlankFrame(size);
    // A fixed seed: every run and both readers see the same pixels.
    cv::Mat noise(size, CV_16SC3);
    cv::RNG rng(20240611);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    cv::Mat noisy;
    frame.convertTo(noisy, CV_16SC3);
    // Lowers the contrast before adding noise: white 255 becomes about 237 and black 0 becomes 20,
    // which leaves some three standard deviations (18) of room at either end. The sum is kept in
    // signed 16 bits so that negative noise survives; the conversion back to 8 bits clamps what
    // still falls outside.
    noisy = noisy * 0.85 + cv::Scalar(20, 20, 20) + noise;
    noisy.convertTo(frame, CV_8UC3);
    return frame;
}

std::vector<FrameCase> DecodeCases() {
    std::vector<FrameCase> cases;
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
        cases.push_back({dims + "/code", CameraFrame(size, true)});
        cases.push_back({dims + "/nocode", CameraFrame(size, false)});
    }
    return cases;
}

ZXing::DecodeHints LibraryHints() {
    return vindrel::DecodeHintsFor(false);
}

ZXing::ImageView ViewOf(const cv::Mat& bgr) {
    // The view borrows the pixels, so the Mat must outlive it. Rows are found by the step in bytes
    // (1920 for a continuous 640-pixel row), so padded rows work too.
    return {bgr.data, bgr.cols, bgr.rows, ZXing::ImageFormat::BGR, static_cast<int>(bgr.step), 3};
}

std::string ChooseDecodePlace(int& argc, char** argv) {
#ifdef VINDREL_BENCH_WORKER
    const std::string worker = VINDREL_BENCH_WORKER;
#else
    const std::string worker;
#endif
    std::string place = worker.empty() ? "process" : "worker";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--decode_in=", 12) == 0) {
            place = argv[i] + 12;
        } else {
            // Closes the gap left by a removed flag, as Google Benchmark would reject it as
            // unrecognized. When the flag is repeated, the last one wins.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (place == "worker" && !worker.empty()) {
        setenv("VINDREL_DECODE_WORKER", worker.c_str(), 1);
        return "decoding in the decode worker " + worker;
    }
    if (place == "process") {
        // Not an executable: the library finds no helper and reads in-process.
        setenv("VINDREL_DECODE_WORKER", "/nonexistent/vindrel-decode-worker", 1);
        return "decoding in-process";
    }
    // Also reached when "worker" is asked for but none was built.
    std::fprintf(stderr, "--decode_in is \"worker\" (when built) or \"process\", not \"%s\"\n", place.c_str());
    std::exit(64);
}

namespace {

long ResidentKiBOf(const std::string& statm) {
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen(statm.c_str(), "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    // statm counts pages: with 4096-byte pages, 2560 resident pages give 10240 KiB. A process that
    // has already ended has no file to open and counts as 0.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

long ResidentKiB() {
    return ResidentKiBOf("/proc/self/statm");
}

long ChildrenResidentKiB() {
    long total = 0;
    // Children are listed per thread that started them.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        // The file is a plain list of process ids; the loop ends when no further number can be
        // read.
        for (long pid = 0; children >> pid;) {
            total += ResidentKiBOf("/proc/" + std::to_string(pid) + "/statm");
        }
    }
    return total;
}

namespace {

// Nanoseconds on the processor of every thread of process `pid`.
double CpuNsOf(long pid) {
    double total = 0;
    std::error_code error;
    // With the error code, a child that ended since it was listed gives an empty loop and 0
    // instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        // Only the first field, the time spent running, is taken.
        if (schedstat >> ns) {
            total += ns;
        }
    }
    return total;
}

} // namespace

double ChildrenCpuNs() {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (long pid = 0; children >> pid;) {
            total += CpuNsOf(pid);
        }
    }
    return total;
}

void KeepingReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) {
            continue;
        }
        Figures figures;
        // The adjusted time is in the run's own unit, and the multiplier is that unit's count per
        // second: 2.5 ms becomes 2.5 * 1e9 / 1e3 = 2,500,000 ns.
        figures.realNs = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        figures.cpuNs = run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        if (const auto items = run.counters.find("items_per_second"); items != run.counters.end()) {
            figures.itemsPerSecond = items->second.value;
        }
        for (const auto& [key, counter] : run.counters) {
            figures.counters[key] = counter.value;
        }
        if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name == "median") {
                // The run name lacks the aggregate's suffix, so a median is found under the same
                // name as its single runs. Other aggregates, such as the mean, are dropped.
                medians_[run.run_name.str()] = figures;
            }
        } else {
            // Each repetition overwrites the one before, so the last one stays.
            iterations_[run.run_name.str()] = figures;
        }
    }
}

const KeepingReporter::Figures* KeepingReporter::Find(const std::string& name) const {
    // The median wins over a single run. The pointer leads into the map, and null means the name
    // never ran, which the callers turn into 0 so that a summary can skip the row.
    if (const auto m = medians_.find(name); m != medians_.end()) {
        return &m->second;
    }
    const auto i = iterations_.find(name);
    return i == iterations_.end() ? nullptr : &i->second;
}

double KeepingReporter::RealNs(const std::string& name) const {
    const Figures* figures = Find(name);
    return figures ? figures->realNs : 0;
}

double KeepingReporter::CpuNs(const std::string& name) const {
    const Figures* figures = Find(name);
    return figures ? figures->cpuNs : 0;
}

double KeepingReporter::ItemsPerSecond(const std::string& name) const {
    const Figures* figures = Find(name);
    return figures ? figures->itemsPerSecond : 0;
}

double KeepingReporter::Counter(const std::string& name, const std::string& counter) const {
    const Figures* figures = Find(name);
    if (figures == nullptr) {
        return 0;
    }
    const auto found = figures->counters.find(counter);
    return found == figures->counters.end() ? 0 : found->second;
}

bool RunBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter* reporter) {
    // Must come before the argument check below, which knows nothing of the decode flag, and
    // before the first decode, which needs the variable set.
    const std::string place = ChooseDecodePlace(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return false;
    }
    std::printf("%s\n", place.c_str());
    if (reporter != nullptr) {
        benchmark::RunSpecifiedBenchmarks(reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    return true;
}

} // namespace vbench
