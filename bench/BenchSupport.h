// Pictures, reader options and measurements shared by the benchmarks.
#pragma once

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <map>
#include <string>
#include <vector>

namespace vbench {

struct FrameCase {
    std::string name; // e.g. "640x480/code"
    cv::Mat bgr;      // continuous CV_8UC3
};

// A camera-like picture (white, sensor noise) with a QR code in the middle or none.
cv::Mat CameraFrame(cv::Size size, bool withCode);
// Each size in {640x480, 1280x720, 1920x1080} with a code and without, in that order.
std::vector<FrameCase> DecodeCases();

// The options DecodeBarcode::decode gives the reader (EAN support off), kept in step by hand.
ZXing::DecodeHints LibraryHints();
ZXing::ImageView ViewOf(const cv::Mat& bgr);

// Where the library reads barcodes: takes "--decode_in=worker|process" out of argv
// and points the library's helper-program override at the built decode worker, or at
// nothing so that it reads in-process. Without the flag, the worker when one was
// built. Returns a line saying which; call before the first decode.
std::string ChooseDecodePlace(int& argc, char** argv);

// Chooses where frames are decoded, parses Google Benchmark's flags, prints the choice
// and runs what was registered through `reporter` (the default one when null). False
// when a flag was not understood.
bool RunBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr);

// Resident set size of this process in KiB.
long ResidentKiB();
// Resident set size of this process's child processes (the decode worker) in KiB.
long ChildrenResidentKiB();
// CPU time the live child processes (the decode worker) have used so far, all their
// threads, in nanoseconds (the scheduler's own count, not clock ticks).
double ChildrenCpuNs();

// Prints what the console reporter prints, and keeps each benchmark's real and CPU time per
// iteration (the median when repetitions are asked for) for a summary afterwards.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Real time per iteration in nanoseconds; 0 when the benchmark did not run.
    double RealNs(const std::string& name) const;
    // CPU time per iteration in nanoseconds, all threads of the process; 0 when it did not run.
    double CpuNs(const std::string& name) const;
    // Items per second of a benchmark that counts items; 0 when none.
    double ItemsPerSecond(const std::string& name) const;
    // A counter the benchmark set; 0 when none.
    double Counter(const std::string& name, const std::string& counter) const;

private:
    struct Figures {
        double realNs = 0;
        double cpuNs = 0;
        double itemsPerSecond = 0;
        std::map<std::string, double> counters;
    };
    const Figures* Find(const std::string& name) const;

    std::map<std::string, Figures> iterations_;
    std::map<std::string, Figures> medians_;
};

} // namespace vbench
