// A snapshot taken while a continuous scan reads the same camera on another thread.
#include "SnapshotRig.h"
#include "TestPictures.h"

#include "vindrel/vindrel.hpp"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// OpenCV's image codecs initialise GDAL, whose own lock order trips ThreadSanitizer in any program.
extern "C" const char* __tsan_default_suppressions() {
    // The deadlock type silences lock-order reports with this library in their stack; data races
    // are still reported.
    return "deadlock:libgdal.so\n";
}

namespace stest {
namespace {

using namespace std::chrono_literals;

// The mutex guards texts while the scan is running, since the callback appends and the test polls
// Count from its own thread.
struct Reports {
    std::mutex mutex;
    std::vector<std::wstring> texts;
    size_t Count() {
        std::lock_guard<std::mutex> guard(mutex);
        return texts.size();
    }
};

// The user pointer is the Reports given at registration, so that object has to outlive the scan.
void Record(std::wstring text, std::string, void* user) {
    auto& reports = *static_cast<Reports*>(user);
    std::lock_guard<std::mutex> guard(reports.mutex);
    reports.texts.push_back(std::move(text));
}

// Polls every 10 ms and returns false once 10 s have passed. The count is a total since the start,
// not an increase.
bool WaitForCount(Reports& reports, size_t count) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (reports.Count() < count) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

using SnapshotDuringScan = Snapshot;

TEST_F(SnapshotDuringScan, SavesThePictureAndLeavesTheScanReporting) {
    const std::wstring text = L"Vindrel snapshot during scan";
    vwebcam::SetFramePeriod(0, 33ms);
    Open(vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, text));
    qr_set_scan_interval(gateway, 0);
    Reports reports;
    set_continous_mode_cb(gateway, Record, &reports);

    std::thread scan([this] { qr_start_continous(gateway); });
    ASSERT_TRUE(WaitForCount(reports, 3));
    constexpr int kShots = 5;
    for (int i = 0; i < kShots; ++i) {
        qr_get_current_preview(gateway, (shots / ("shot" + std::to_string(i) + ".png")).c_str());
        std::this_thread::sleep_for(50ms);
    }
    // Taking the total after the last shot means only later reports count: with 9 here, the wait
    // ends at 12.
    const size_t afterShots = reports.Count();
    const bool goesOn = WaitForCount(reports, afterShots + 3);
    // Stopping comes before the join, which waits for the scan call to return.
    qr_stop(gateway);
    scan.join();

    EXPECT_TRUE(goesOn) << "no reports after the snapshots";
    for (int i = 0; i < kShots; ++i) {
        // A missing or unreadable file gives an empty picture, so the size check also catches a
        // shot that was not saved.
        const cv::Mat image = cv::imread((shots / ("shot" + std::to_string(i) + ".png")).string());
        EXPECT_EQ(image.size(), cv::Size(640, 480)) << "shot " << i;
    }
    // The scan thread has been joined, so texts is read here without the lock.
    EXPECT_TRUE(std::all_of(reports.texts.begin(), reports.texts.end(), [&](const auto& t) { return t == text; }));
    // Every picture the camera gave went either to the scan (one report each) or to a snapshot.
    EXPECT_NEAR(double(reports.Count() + kShots), double(vwebcam::GetStats(0).framesServed), 2.0);
    const std::vector<std::string> scanLog = log.TextsOf("MediaGateway::StartContinous");
    EXPECT_EQ(std::count(scanLog.begin(), scanLog.end(), "Exception!!"), 0);
    const std::vector<std::string> previewLog = PreviewLog();
    // The preview taken in Open ran before the log was switched on, so only the five shots count.
    EXPECT_EQ(std::count(previewLog.begin(), previewLog.end(), "Exit!!"), kShots);
}

} // namespace
} // namespace stest
