// A continuous scan over 100,000 frames of an unpaced camera whose codes come and go
// (A, gap, B, gap, ...): memory stays flat after warm-up, in this process and in the
// decode worker, and the reports are exactly the appearances the frames imply.
//
// VINDREL_LONG_FRAMES changes the frame count (e.g. fewer under LeakSanitizer).
#include "LogFolder.h"
#include "TestPictures.h"
#include "vindrel/vindrel.h"
#include "vindrel/vindrel.hpp"
#include "virtual_webcam.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFramesEach = 40; // each code and each gap stays this many frames
constexpr long kWarmUpFrames = 10000;
constexpr long kAllowedGrowth = 1024 * 1024;
const cv::Size kSize{320, 240}; // the preview is off, so any size will do

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasurable = false; // quarantine and shadow memory grow by design
#else
constexpr bool kMemoryMeasurable = true;
#endif

long ResidentBytes(const std::string& process) {
    std::ifstream statm("/proc/" + process + "/statm");
    long size = 0;
    long resident = -1;
    statm >> size >> resident;
    return resident < 0 ? -1 : resident * sysconf(_SC_PAGESIZE);
}

// The decode worker and any other helper this process started.
std::vector<std::string> Children() {
    std::vector<std::string> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (std::string pid; list >> pid;) {
            children.push_back(pid);
        }
    }
    return children;
}

long ChildrenResident() {
    long total = 0;
    for (const std::string& pid : Children()) {
        total += std::max(0L, ResidentBytes(pid));
    }
    return total;
}

struct Reports {
    std::mutex mutex;
    std::vector<std::wstring> texts;
    std::atomic<long> count{0};
};

void Record(std::wstring text, std::string, void* user) {
    auto& reports = *static_cast<Reports*>(user);
    std::lock_guard<std::mutex> guard(reports.mutex);
    reports.texts.push_back(std::move(text));
    ++reports.count;
}

// Dequeue d shows segment (d / kFramesEach) % 4: A, gap, B, gap. Counts the code segments
// that dequeues first..last show at least one frame of.
long Appearances(long first, long last) {
    long count = 0;
    for (long segment = first / kFramesEach; segment <= last / kFramesEach; ++segment) {
        count += segment % 2 == 0 ? 1 : 0;
    }
    return count;
}

TEST(LongRun, ContinuousScanStaysFlatAndReportsEveryAppearance) {
    vtest::LogFolder log;
    const char* frameSetting = std::getenv("VINDREL_LONG_FRAMES");
    const long frames = frameSetting != nullptr ? std::atol(frameSetting) : 100000;
    ASSERT_GT(frames, kWarmUpFrames);

    vwebcam::Reset();
    vwebcam::AddDevice(0);
    const std::wstring textA = L"Vindrel long run A";
    const std::wstring textB = L"Vindrel long run B";
    std::vector<vwebcam::Frame> sequence;
    for (const cv::Mat& picture :
         {vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, textA, kSize), vtest::BlankFrame(kSize),
          vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, textB, kSize), vtest::BlankFrame(kSize)}) {
        sequence.push_back(vwebcam::Frame::FromBgr(picture.cols, picture.rows, picture.data, picture.step));
    }
    vwebcam::SetFrameSequence(0, std::move(sequence), kFramesEach);

    void* gateway = qr_create_gateway();
    ASSERT_NE(gateway, nullptr);
    qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
    // Longer than the run: a code still in view is never reported twice, and no-code turns never.
    qr_set_scan_interval(gateway, 1000000);
    Reports reports;
    set_continous_mode_cb(gateway, Record, &reports);
    vwebcam::ResetStats(0);

    const Clock::time_point started = Clock::now();
    std::thread scan([gateway] { qr_start_continous(gateway); });
    long selfAtWarmUp = -1;
    long workersAtWarmUp = -1;
    Clock::time_point warmedUp;
    for (;;) {
        const long served = vwebcam::GetStats(0).framesServed;
        if (selfAtWarmUp < 0 && served >= kWarmUpFrames) {
            selfAtWarmUp = ResidentBytes("self");
            workersAtWarmUp = ChildrenResident();
            warmedUp = Clock::now();
        }
        if (served >= frames) {
            break;
        }
        ASSERT_LT(Clock::now() - started, 1000s) << "only " << served << " frames";
        std::this_thread::sleep_for(2ms);
    }
    const long selfAtEnd = ResidentBytes("self");
    const long workersAtEnd = ChildrenResident();
    const Clock::time_point ended = Clock::now();
    qr_stop(gateway);
    scan.join();
    const long served = vwebcam::GetStats(0).framesServed;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    qr_destroy_gateway(gateway);
    vwebcam::Reset();

    // OpenCV drops the first picture of a stream; every later one was decoded.
    const long expected = Appearances(1, served - 1);
    std::printf("%ld frames in %.1f s (%.0f a second); %ld reports, %ld expected\n", served, seconds,
                static_cast<double>(served) / seconds, reports.count.load(), expected);
    const auto mib = [](long bytes) { return static_cast<double>(bytes) / 1048576.0; };
    std::printf("resident at frame %ld: this process %.2f MiB, worker %.2f MiB; at frame %ld after %.1f s more: "
                "%.2f MiB, %.2f MiB\n",
                kWarmUpFrames, mib(selfAtWarmUp), mib(workersAtWarmUp), frames,
                std::chrono::duration<double>(ended - warmedUp).count(), mib(selfAtEnd), mib(workersAtEnd));

    EXPECT_EQ(reports.count.load(), expected);
    {
        std::lock_guard<std::mutex> guard(reports.mutex);
        for (size_t i = 0; i < reports.texts.size(); ++i) {
            ASSERT_EQ(reports.texts[i], i % 2 == 0 ? textA : textB) << "report " << i;
        }
    }
    if (kMemoryMeasurable) {
        EXPECT_LE(selfAtEnd - selfAtWarmUp, kAllowedGrowth);
        EXPECT_LE(workersAtEnd - workersAtWarmUp, kAllowedGrowth);
        EXPECT_GT(workersAtWarmUp, 0) << "no decode worker found";
    }
}

} // namespace
