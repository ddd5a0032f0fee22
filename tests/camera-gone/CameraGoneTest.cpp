// A camera unplugged while the library uses it, and plugged in again: scans wait
// instead of spinning, stderr gets a few lines a second, the host is told "no
// camera", and scanning goes on by itself when the camera is back.
#include "HostSide.h"
#include "ScanRig.h"
#include "StderrCapture.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <future>

// OpenCV's image codecs initialise GDAL, whose own lock order trips ThreadSanitizer in any program.
extern "C" const char* __tsan_default_suppressions() {
    return "deadlock:libgdal.so\n";
}

namespace ctest {
namespace {

constexpr char kBlankFrame[] = "ERROR! blank frame grabbed\n";
constexpr char kUnableToOpen[] = "ERROR! Unable to open camera\n";
constexpr char kNoCameraReport[] = "Error!!! No camera";
constexpr char kNoCameraFormat[] = "Format: Error!!! No camera";

// Lines of both camera errors in captured stderr text.
int CameraErrorLines(const std::string& text) {
    return vtest::Occurrences(text, kBlankFrame) + vtest::Occurrences(text, kUnableToOpen);
}

int Lines(const std::string& text) {
    return vtest::Occurrences(text, "\n");
}

// CPU seconds of the whole process (every thread) so far.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What stderr and the CPU did while the camera stayed gone for `seconds`.
struct Outage {
    int errorLines = 0;
    int allLines = 0;
    double cpuSeconds = 0;
};
Outage Observe(double seconds) {
    vtest::StderrCapture capture;
    const double cpuBefore = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Outage seen;
    seen.cpuSeconds = CpuSeconds() - cpuBefore;
    const std::string text = capture.Finish();
    seen.errorLines = CameraErrorLines(text);
    seen.allLines = Lines(text);
    return seen;
}

// Bounds for two seconds observed after the first second of an outage: a failed
// read or reopen about once a second (before pacing: hundreds of thousands of lines
// and a whole core); the CPU goal itself is measured in bench/.
constexpr double kObserved = 2.0;
constexpr int kMostLines = 8;
constexpr double kMostCpu = 0.2 * kObserved * kSlowdown;

// Camera 0 at about 30 pictures a second showing code A; preview on or off.
class CameraGone : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
        vwebcam::SetFramePeriod(0, kFramePeriod);
        Show(0, CodeA());
        gateway = qr_create_gateway();
        ASSERT_EQ(qr_gateway_try_init(gateway, 2, false, GetParam(), 0, 0, 0, 0, 0), 0);
        qr_logs_enable(gateway, 1);
    }
    void TearDown() override {
        qr_destroy_gateway(gateway);
        vwebcam::Reset();
    }

    vtest::LogFolder log;
    void* gateway = nullptr;
};

TEST_P(CameraGone, ContinuousScanWaitsReportsNoCameraAndGoesOnWhenItIsBack) {
    qr_set_scan_interval(gateway, 1);
    Recorder recorder;
    qr_set_continous_mode_callback(gateway, RecordC<'c'>, &recorder);
    const Clock::time_point start = Clock::now();
    recorder.SetOrigin(start);
    ScanThread scan(gateway);
    ASSERT_TRUE(recorder.WaitFor(1, kSettle));

    vwebcam::RemoveDevice(0);
    const double removedAt = SecondsSince(start);
    std::this_thread::sleep_for(1500ms);
    const Outage seen = Observe(kObserved);
    EXPECT_GE(seen.errorLines, 1);
    EXPECT_LE(seen.errorLines, kMostLines);
    EXPECT_LE(seen.allLines, kMostLines);
    EXPECT_LE(seen.cpuSeconds, kMostCpu);

    const long opensBefore = vwebcam::GetStats(0).opens;
    const double backAt = SecondsSince(start);
    const size_t reportsBefore = recorder.Count();
    vwebcam::AddDevice(0);
    // Back by itself: code A reported again, through a fresh open of the device.
    ASSERT_TRUE(recorder.WaitFor(reportsBefore + 1, kSettle));
    bool resumed = false;
    for (Clock::time_point limit = Clock::now() + 5s; !resumed && Clock::now() < limit;) {
        for (const Report& report : recorder.Reports()) {
            resumed = resumed || (report.seconds > backAt && report.format == "QRCode");
        }
        if (!resumed) {
            recorder.WaitFor(recorder.Count() + 1, 1s);
        }
    }
    EXPECT_TRUE(resumed) << Describe(recorder.Reports());
    EXPECT_GT(vwebcam::GetStats(0).opens, opensBefore);

    const double stoppedAfter = scan.Stop();
    ASSERT_GE(stoppedAfter, 0);
    EXPECT_LT(stoppedAfter, kLate);

    // While gone (its first moments aside), only no-camera reports, one an interval.
    int noCamera = 0;
    for (const Report& report : recorder.Reports()) {
        if (report.seconds > removedAt + 0.5 && report.seconds < backAt) {
            EXPECT_EQ(report.format, kNoCameraReport) << Describe(recorder.Reports());
            EXPECT_EQ(report.bytes, "");
            ++noCamera;
        }
    }
    EXPECT_GE(noCamera, 2) << Describe(recorder.Reports());
    EXPECT_LE(noCamera, 5) << Describe(recorder.Reports());

    const std::vector<std::string> requests = log.TextsOf("CameraController::RequestCapture");
    const std::vector<std::string> reopens = log.TextsOf("CameraController::ReopenCamera");
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "Camera lost, index 0"), 1);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "Camera back, index 0"), 1);
    EXPECT_GE(std::count(reopens.begin(), reopens.end(), "Reopen failed"), 1);
    EXPECT_EQ(std::count(reopens.begin(), reopens.end(), "Camera reopened"), 1);
}

TEST_P(CameraGone, NormalScanEndsOnTimeWithNoCameraThenScansWhenItIsBack) {
    // A first scan while the camera works; it also gets the window system's slow first
    // start out of the timed scan below.
    qr_start_normal(gateway);
    ASSERT_EQ(vtest::TakeText(gateway, qr_get_barcode_format(gateway), 2), "QRCode");

    vwebcam::RemoveDevice(0);
    // Four failed snapshots, then a little over half a second, put the camera into its
    // one-second pace with the scan's deadline half-way between two attempts: a
    // timeout that did not end the wait would be half a second late.
    for (int i = 0; i < 4; ++i) {
        qr_get_current_preview(gateway, "");
    }
    std::this_thread::sleep_for(600ms);
    vtest::StderrCapture capture;
    const Clock::time_point start = Clock::now();
    qr_start_normal(gateway);
    const double took = SecondsSince(start);
    const std::string text = capture.Finish();
    EXPECT_GE(took, 1.9);
    EXPECT_LE(took, 2.0 + std::min(0.3 * kSlowdown, 0.45));
    // A failed read or reopen about once a second (how many depends on how long the
    // preview window took to open).
    EXPECT_GE(CameraErrorLines(text), 1);
    EXPECT_LE(CameraErrorLines(text), 10);
    EXPECT_LE(Lines(text), 10);
    EXPECT_EQ(vtest::TakeText(gateway, qr_get_barcode_data(gateway), 1), "Data: Error!!!");
    EXPECT_EQ(vtest::TakeText(gateway, qr_get_barcode_format(gateway), 2), kNoCameraFormat);

    vwebcam::AddDevice(0);
    qr_set_timeout(gateway, 10);
    qr_start_normal(gateway);
    EXPECT_EQ(vtest::TakeText(gateway, qr_get_barcode_format(gateway), 2), "QRCode");
    std::wstring data;
    get_barcode_data(gateway, data);
    EXPECT_EQ(data, TextA());

    // A working camera without a code in view reports as it always did.
    Show(0, vtest::BlankFrame());
    qr_set_timeout(gateway, 1);
    qr_start_normal(gateway);
    EXPECT_EQ(vtest::TakeText(gateway, qr_get_barcode_data(gateway), 1), "Data: Error!!!");
    EXPECT_EQ(vtest::TakeText(gateway, qr_get_barcode_format(gateway), 2), "Format: Error!!!");
}

// Once pauses have grown to a second, waits for the next failed reopen: the scan
// has just begun a pause of about a second then.
void AwaitPauseStart(const vtest::StderrCapture& capture) {
    std::this_thread::sleep_for(2500ms);
    const int before = CameraErrorLines(capture.SoFar());
    for (const Clock::time_point limit = Clock::now() + 5s; Clock::now() < limit;) {
        if (CameraErrorLines(capture.SoFar()) > before) {
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no failed read or reopen for 5 s";
}

// Without being woken, the scan would sleep out the rest of its pause (about 1 s).
const double kStopBound = std::min(0.5 * kSlowdown, 0.8);

TEST_P(CameraGone, StopEndsAWaitingNormalScanAtOnce) {
    qr_set_timeout(gateway, 60);
    Show(0, vtest::BlankFrame());
    auto scan = std::async(std::launch::async, [this] { qr_start_normal(gateway); });
    std::this_thread::sleep_for(300ms);
    vtest::StderrCapture capture;
    vwebcam::RemoveDevice(0);
    AwaitPauseStart(capture);
    const Clock::time_point asked = Clock::now();
    qr_stop(gateway);
    ASSERT_EQ(scan.wait_for(5s), std::future_status::ready);
    EXPECT_LT(SecondsSince(asked), kStopBound);
}

TEST_P(CameraGone, StopEndsAWaitingContinuousScanAtOnce) {
    ScanThread scan(gateway);
    std::this_thread::sleep_for(300ms);
    vtest::StderrCapture capture;
    vwebcam::RemoveDevice(0);
    AwaitPauseStart(capture);
    const double stoppedAfter = scan.Stop();
    ASSERT_GE(stoppedAfter, 0);
    EXPECT_LT(stoppedAfter, kStopBound);
}

INSTANTIATE_TEST_SUITE_P(Preview, CameraGone, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& preview) { return preview.param ? "On" : "Off"; });

// Snapshots of a gone camera write nothing and return at once; once it is back, a
// snapshot opens it again by itself.
TEST(CameraGoneSnapshot, WritesNothingWhileGoneAndWorksWhenBack) {
    vtest::LogFolder log;
    vwebcam::Reset();
    vwebcam::AddDevice(0);
    Show(0, CodeA());
    void* gateway = qr_create_gateway();
    ASSERT_EQ(qr_gateway_try_init(gateway, 2, false, false, 0, 0, 0, 0, 0), 0);
    const std::string path = log.StateFolder() + "/snapshot.png";

    vwebcam::RemoveDevice(0);
    vtest::StderrCapture capture;
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point asked = Clock::now();
        qr_get_current_preview(gateway, path.c_str());
        EXPECT_LT(SecondsSince(asked), kLate);
        EXPECT_FALSE(std::filesystem::exists(path));
        std::this_thread::sleep_for(100ms);
    }
    const std::string text = capture.Finish();
    EXPECT_EQ(vtest::Occurrences(text, kBlankFrame), 3);
    EXPECT_LE(Lines(text), 3);

    vwebcam::AddDevice(0);
    std::this_thread::sleep_for(1s);
    qr_get_current_preview(gateway, path.c_str());
    EXPECT_TRUE(std::filesystem::exists(path));
    qr_destroy_gateway(gateway);
    vwebcam::Reset();
}

} // namespace
} // namespace ctest
