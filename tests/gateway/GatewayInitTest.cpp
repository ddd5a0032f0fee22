// Opening the camera through the exported initialisers, seen from a host program
// that links only the shared library.
#include "LogFolder.h"
#include "StderrCapture.h"
#include "TestPictures.h"
#include "WebcamPicture.h"
#include "vindrel/vindrel.h"
#include "vindrel/vindrel.hpp"
#include "virtual_webcam.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using ZXing::BarcodeFormat;

// Runs the library's three ways of opening a camera against a virtual webcam and checks what a
// host program can observe: exceptions, device opens and closes, stderr, log entries, scan results
// and snapshots. RunInit turns an Entry into the matching call, and TryInit turns whatever it
// throws into an InitOutcome, so one test body serves several entry points. A test adds its device
// before the init, serves a picture before the scan, starts the scan with qr_start_normal and
// reads the result through TakeData and TakeFormat. The virtual webcam is state shared by the
// process, which the fixture resets around each test.
constexpr char kOpenFailed[] = "ERROR! Unable to open camera\n";

using vtest::Serve;

using vtest::Occurrences;

// Copies the text before qr_clear_db is called, as the pointer is not used after that. Clearing
// does not drop the scan's result: FailedInitKeepsCameraAndResult takes the same data twice with
// no scan in between.
std::string TakeData(void* gateway) {
    char* data = qr_get_barcode_data(gateway);
    // Building a std::string from a null pointer is undefined, so null becomes a visible marker
    // that fails the comparison with a readable message.
    std::string text = data != nullptr ? data : "<null>";
    qr_clear_db(gateway, 1);
    return text;
}

std::string TakeFormat(void* gateway) {
    char* format = qr_get_barcode_format(gateway);
    std::string text = format != nullptr ? format : "<null>";
    // Selector 2 goes with the format text, as 1 does with the data text in TakeData.
    qr_clear_db(gateway, 2);
    return text;
}

// Index of the first log entry of `operation` at or after `from`; npos when none.
std::size_t FindOperation(const std::vector<vtest::LogEntry>& entries, const std::string& operation,
                          std::size_t from = 0) {
    for (std::size_t i = from; i < entries.size(); ++i) {
        if (entries[i].operation == operation) {
            return i;
        }
    }
    // npos is the largest size_t, so callers must rule it out before comparing positions;
    // otherwise "constructed before destroyed" would also hold when no destruction was logged.
    return std::string::npos;
}

long CountOperation(const std::vector<vtest::LogEntry>& entries, const std::string& operation) {
    return std::count_if(entries.begin(), entries.end(),
                         [&](const vtest::LogEntry& entry) { return entry.operation == operation; });
}

enum class Entry {
    C,          // qr_gateway_init
    Cpp,        // gateway_init
    CreateWith, // create_gateway(timeout, ...): always camera 0, makes its own gateway
};

// Also supplies the test names of InitAgain, so the texts must stay within letters, digits and
// underscores.
const char* NameOf(Entry entry) {
    switch (entry) {
    case Entry::C:
        return "qr_gateway_init";
    case Entry::Cpp:
        return "gateway_init";
    case Entry::CreateWith:
        return "create_gateway";
    }
    return "?";
}

void PrintTo(Entry entry, std::ostream* os) {
    *os << NameOf(entry);
}

// Initialises through `entry` without a preview; returns the gateway initialised
// (`host` itself, or the one create_gateway made).
void* RunInit(Entry entry, void* host, int cameraIndex, int timeout, bool ignoredFlag) {
    switch (entry) {
    case Entry::C:
        // The exported C function takes the two preview pairs as four separate integers, where the
        // C++ ones take two braces; all are zero here.
        qr_gateway_init(host, timeout, ignoredFlag, false, 0, 0, 0, 0, cameraIndex);
        return host;
    case Entry::Cpp:
        gateway_init(host, timeout, ignoredFlag, false, {0, 0}, {0, 0}, cameraIndex);
        return host;
    case Entry::CreateWith:
        // Neither host nor cameraIndex is used here. The caller gets a second gateway and must
        // destroy it in addition to the host's.
        return create_gateway(timeout, ignoredFlag, false, {0, 0}, {0, 0});
    }
    return nullptr;
}

struct InitOutcome {
    void* gateway = nullptr;
    // Set only when the handler for the library's own enum type catches the exception, which is
    // what a host relies on when it catches by type.
    bool threwByType = false;
    bool threwOther = false;
    int error = -1;
};

InitOutcome TryInit(Entry entry, void* host, int cameraIndex, int timeout = 5, bool ignoredFlag = false) {
    InitOutcome outcome;
    try {
        // If the call throws, the assignment never happens and gateway stays null, also for the
        // entry points that were given a host.
        outcome.gateway = RunInit(entry, host, cameraIndex, timeout, ignoredFlag);
    } catch (ExceptionMediaGateway::ErrorMediaGateway e) {
        outcome.threwByType = true;
        outcome.error = e;
    } catch (...) {
        // An exception whose type is not recognised across the shared library boundary ends up
        // here, so the test can report it instead of being aborted.
        outcome.threwOther = true;
    }
    return outcome;
}

class GatewayInit : public ::testing::Test {
protected:
    // Reset both before and after, so a test neither inherits devices nor leaves its own behind,
    // even when a fatal assertion ended it early.
    void SetUp() override { vwebcam::Reset(); }
    void TearDown() override { vwebcam::Reset(); }

    // Placed inside the test's own log folder, so a snapshot from another test cannot be mistaken
    // for this one's.
    std::string SnapshotPath() const { return log.StateFolder() + "/snapshot.png"; }

    vtest::LogFolder log;
};

// ---------------------------------------------------------------- camera present

struct PresentCase {
    Entry entry;
    int cameraIndex; // also the index of the only device
};

void PrintTo(const PresentCase& c, std::ostream* os) {
    *os << NameOf(c.entry) << "@" << c.cameraIndex;
}

class InitOpensCamera : public GatewayInit, public ::testing::WithParamInterface<std::tuple<PresentCase, bool>> {};

TEST_P(InitOpensCamera, ReadsFramesAndLeavesTheLogOff) {
    const auto [row, ignoredFlag] = GetParam();
    // The only device sits at the index to be opened, so opening any other index would fail.
    vwebcam::AddDevice(row.cameraIndex);
    Serve(row.cameraIndex, vtest::CodeFrame(BarcodeFormat::QRCode, L"Camera present"));

    void* host = qr_create_gateway();
    ASSERT_NE(host, nullptr);
    // Logging is on before the init, so the init has something to switch off and the opening of
    // the camera leaves lines to count.
    qr_logs_enable(host, 1);
    const InitOutcome outcome = TryInit(row.entry, host, row.cameraIndex, 5, ignoredFlag);
    ASSERT_FALSE(outcome.threwByType || outcome.threwOther);
    void* gateway = outcome.gateway;
    ASSERT_NE(gateway, nullptr);

    vwebcam::Stats stats = vwebcam::GetStats(row.cameraIndex);
    // With create_gateway there are two gateways at this point, yet only the new one has opened
    // the camera.
    EXPECT_EQ(stats.opens, 1);
    EXPECT_EQ(stats.openHandles, 1);
    // Serves as the baseline: the scan below must add no line to it.
    const std::size_t linesAfterInit = log.Lines().size();
    EXPECT_GT(linesAfterInit, 0u) << "the camera opening is logged while logging is on";

    qr_start_normal(gateway);
    EXPECT_EQ(TakeData(gateway), "Camera present");
    EXPECT_EQ(TakeFormat(gateway), "QRCode");
    EXPECT_GT(vwebcam::GetStats(row.cameraIndex).framesServed, 0);
    EXPECT_EQ(log.Lines().size(), linesAfterInit) << "init switches logging off";

    // Switching logging on again and finding a new message shows that the log still worked, so the
    // unchanged line count above came from the init and not from a broken log.
    qr_logs_enable(gateway, 1);
    qr_set_timeout(gateway, 7);
    const std::vector<std::string> texts = log.TextsOf("MediaGateway::SetTimeout");
    ASSERT_FALSE(texts.empty());
    // The number follows the text directly, without a space.
    EXPECT_EQ(texts.back(), "Set Timeout7");

    // Only create_gateway returns a gateway other than the host's. Without this check the other
    // entry points would have theirs destroyed twice.
    if (gateway != host) {
        destroy_gateway(gateway);
    }
    qr_destroy_gateway(host);
    stats = vwebcam::GetStats(row.cameraIndex);
    // Read after both gateways are gone: the one handle opened has been closed exactly once.
    EXPECT_EQ(stats.openHandles, 0);
    EXPECT_EQ(stats.closes, 1);
}

// Five rows with both flag values give ten tests. create_gateway has only a row for camera 0, as
// it takes no index.
INSTANTIATE_TEST_SUITE_P(EntryPoints, InitOpensCamera,
                         ::testing::Combine(::testing::Values(PresentCase{Entry::C, 0}, PresentCase{Entry::Cpp, 0},
                                                              PresentCase{Entry::CreateWith, 0},
                                                              PresentCase{Entry::C, 2}, PresentCase{Entry::Cpp, 2}),
                                            ::testing::Bool()));

// ---------------------------------------------------------------- camera absent

struct AbsentCase {
    Entry entry;
    int deviceIndex; // the only device there is
    int cameraIndex; // what the entry point opens (create_gateway: always 0)
};

void PrintTo(const AbsentCase& c, std::ostream* os) {
    *os << NameOf(c.entry) << "@" << c.cameraIndex << " device@" << c.deviceIndex;
}

class InitWithoutCamera : public GatewayInit, public ::testing::WithParamInterface<std::tuple<AbsentCase, bool>> {};

TEST_P(InitWithoutCamera, ThrowsTheEnumValueAfterOneMessage) {
    const auto [row, ignoredFlag] = GetParam();
    // A device exists, but at another index than the one opened, so the failure cannot be put down
    // to there being no camera at all.
    vwebcam::AddDevice(row.deviceIndex);
    void* host = qr_create_gateway();
    ASSERT_NE(host, nullptr);
    qr_logs_enable(host, 1);

    // Captures only the init, so stderr output from before or after it cannot change the count of
    // messages.
    vtest::StderrCapture stderrCapture;
    const InitOutcome outcome = TryInit(row.entry, host, row.cameraIndex, 5, ignoredFlag);
    const std::string written = stderrCapture.Finish();

    EXPECT_TRUE(outcome.threwByType) << "not caught as ExceptionMediaGateway::ErrorMediaGateway";
    EXPECT_FALSE(outcome.threwOther);
    // The enum value itself is thrown, not an object derived from std::exception, so a host has to
    // catch it by this type.
    EXPECT_EQ(outcome.error, ExceptionMediaGateway::CameraOpenFailed);
    EXPECT_EQ(Occurrences(written, kOpenFailed), 1) << written;
    // A failed open must not fall back to a device that does exist.
    EXPECT_EQ(vwebcam::GetStats(row.deviceIndex).opens, 0) << "another device was opened";

    const std::vector<vtest::LogEntry> entries = log.Entries();
    const std::size_t constructed = FindOperation(entries, "CameraController::CameraController");
    const std::size_t initCamera = FindOperation(entries, "CameraController::InitCamera");
    ASSERT_NE(constructed, std::string::npos);
    ASSERT_NE(initCamera, std::string::npos);
    // The order is meaningful because both positions were checked against npos above.
    EXPECT_LT(constructed, initCamera);
    EXPECT_EQ(CountOperation(entries, "CameraController::CameraController"), 1);
    EXPECT_EQ(CountOperation(entries, "CameraController::InitCamera"), 1);
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("NULL Ptr"), std::string::npos) << line;
    }

    if (row.entry != Entry::CreateWith) {
        // The host's gateway never got a camera: a snapshot has nothing to save.
        qr_get_current_preview(host, SnapshotPath().c_str());
        EXPECT_FALSE(std::filesystem::exists(SnapshotPath()));
    }
    // After the throw there is no gateway from create_gateway to destroy; the host's is the only
    // one left.
    qr_destroy_gateway(host);
}

// C and Cpp ask for camera 5 while the device is at 0. create_gateway always opens 0, so its
// device is put at 5 instead.
INSTANTIATE_TEST_SUITE_P(EntryPoints, InitWithoutCamera,
                         ::testing::Combine(::testing::Values(AbsentCase{Entry::C, 0, 5}, AbsentCase{Entry::Cpp, 0, 5},
                                                              AbsentCase{Entry::CreateWith, 5, 0}),
                                            ::testing::Bool()));

// ---------------------------------------------------------------- state across inits

class InitAgain : public GatewayInit, public ::testing::WithParamInterface<Entry> {};

TEST_P(InitAgain, FailedInitKeepsCameraAndResult) {
    vwebcam::AddDevice(0);
    Serve(0, vtest::CodeFrame(BarcodeFormat::QRCode, L"Before the failure"));
    void* gateway = qr_create_gateway();
    ASSERT_FALSE(TryInit(GetParam(), gateway, 0).threwByType);
    qr_start_normal(gateway);
    // Reads the result once before the failure, so the identical check after it compares with a
    // known value.
    ASSERT_EQ(TakeData(gateway), "Before the failure");

    vtest::StderrCapture stderrCapture;
    // Camera 5 was never added, so this init fails on a gateway that already has a working camera.
    const InitOutcome failed = TryInit(GetParam(), gateway, 5);
    EXPECT_EQ(Occurrences(stderrCapture.Finish(), kOpenFailed), 1);
    ASSERT_TRUE(failed.threwByType);

    EXPECT_EQ(TakeData(gateway), "Before the failure");
    EXPECT_EQ(TakeFormat(gateway), "QRCode");
    vwebcam::Stats stats = vwebcam::GetStats(0);
    // The first camera is still open and was never closed: the failed init did not touch it.
    EXPECT_EQ(stats.openHandles, 1);
    EXPECT_EQ(stats.closes, 0);

    Serve(0, vtest::CodeFrame(BarcodeFormat::QRCode, L"After the failure"));
    // A new picture is needed here, as the old result alone would not prove that the camera still
    // delivers frames.
    qr_start_normal(gateway);
    EXPECT_EQ(TakeData(gateway), "After the failure");
    stats = vwebcam::GetStats(0);
    // The second scan used the handle from the first init; nothing was opened again.
    EXPECT_EQ(stats.opens, 1);
    EXPECT_EQ(stats.openHandles, 1);
    qr_destroy_gateway(gateway);
}

// The device's own trace (VWEBCAM_TRACE) orders the opens and closes of its handles.
TEST_P(InitAgain, OpensTheNewCameraBeforeClosingTheOld) {
    setenv("VWEBCAM_TRACE", "1", 1); // read once, at the first device open of the process
    vwebcam::AddDevice(0);
    void* gateway = qr_create_gateway();

    // Each init has its own capture, so the search in the second cannot hit the first init's open
    // line.
    vtest::StderrCapture firstCapture;
    ASSERT_FALSE(TryInit(GetParam(), gateway, 0).threwByType);
    const std::string first = firstCapture.Finish();
    const std::string openLine = "vwebcam: open /dev/video0 -> fd ";
    const auto firstOpen = first.find(openLine);
    ASSERT_NE(firstOpen, std::string::npos) << "no device trace; run each test in its own process:\n" << first;
    // atoi stops at the first character that is no digit, so the number is read straight from the
    // trace: "-> fd 7" followed by a line feed gives 7.
    const int oldFd = std::atoi(first.c_str() + firstOpen + openLine.size());

    // The first init switched logging off, so it is switched on again to record the replacement of
    // the camera.
    qr_logs_enable(gateway, 1);
    vtest::StderrCapture secondCapture;
    ASSERT_FALSE(TryInit(GetParam(), gateway, 0).threwByType);
    const std::string second = secondCapture.Finish();

    const auto newOpen = second.find(openLine);
    // The line feed belongs to the search text, so a close of descriptor 71 is not taken for one
    // of descriptor 7.
    const auto oldClose = second.find("vwebcam: close fd " + std::to_string(oldFd) + "\n");
    ASSERT_NE(newOpen, std::string::npos) << second;
    ASSERT_NE(oldClose, std::string::npos) << second;
    // Opening first is what lets a failed init keep the old camera, as the test above expects.
    // Closing first would leave the gateway with none.
    EXPECT_LT(newOpen, oldClose) << second;

    const vwebcam::Stats stats = vwebcam::GetStats(0);
    // Two inits opened two handles and the replaced one was closed, which leaves one open.
    EXPECT_EQ(stats.opens, 2);
    EXPECT_EQ(stats.closes, 1);
    EXPECT_EQ(stats.openHandles, 1);

    const std::vector<vtest::LogEntry> entries = log.Entries();
    const std::size_t constructed = FindOperation(entries, "CameraController::CameraController");
    const std::size_t destroyed = FindOperation(entries, "CameraController::~CameraController");
    ASSERT_NE(constructed, std::string::npos);
    ASSERT_NE(destroyed, std::string::npos);
    EXPECT_LT(constructed, destroyed);
    qr_destroy_gateway(gateway);
}

// create_gateway is left out because it makes a new gateway on each call and so cannot initialise
// the same one again.
INSTANTIATE_TEST_SUITE_P(EntryPoints, InitAgain, ::testing::Values(Entry::C, Entry::Cpp),
                         [](const ::testing::TestParamInfo<Entry>& item) { return std::string(NameOf(item.param)); });

// ---------------------------------------------------------------- resets

// Interval 2, EAN on and mirroring off are set; with `reinit` a new init follows.
// EAN on would refuse an EAN-13 without add-on, mirroring off would keep the
// snapshot's left half on the left: both show whether the init reset them.
class InitResets : public GatewayInit, public ::testing::WithParamInterface<bool> {};

TEST_P(InitResets, EanOffAndMirrorOn) {
    const bool reinit = GetParam();
    vwebcam::AddDevice(0);
    void* gateway = qr_create_gateway();
    qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
    // These three settings are made after the first init, since an init would reset them.
    qr_set_scan_interval(gateway, 2);
    qr_set_ean_support(gateway, true);
    qr_set_preview_mirror(gateway, false);
    if (reinit) {
        qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
    }

    // Timeout 0: one frame per scan.
    const std::wstring ean = vtest::SampleText(BarcodeFormat::EAN13);
    Serve(0, vtest::CodeFrame(BarcodeFormat::EAN13, ean));
    qr_start_normal(gateway);
    // After a new init the EAN-13 is read without an add-on; without one, EAN support is still on
    // and refuses it. The expected text holds only ASCII digits, so copying it from wide to narrow
    // characters is exact.
    EXPECT_EQ(TakeData(gateway), reinit ? std::string(ean.begin(), ean.end()) : "Data: Error!!!");

    // Blue left half, red right half; the scan above applied the mirror setting.
    cv::Mat halves(vtest::kVga, CV_8UC3, cv::Scalar(255, 0, 0));
    // OpenCV keeps colours in blue, green, red order, so (0, 0, 255) is red.
    halves(cv::Rect(halves.cols / 2, 0, halves.cols / 2, halves.rows)).setTo(cv::Scalar(0, 0, 255));
    Serve(0, halves);
    const std::string path = SnapshotPath();
    qr_get_current_preview(gateway, path.c_str());
    const cv::Mat snapshot = cv::imread(path, cv::IMREAD_COLOR);
    // Fatal, because imread returns an empty picture when the file is missing, and reading a pixel
    // from that would be out of bounds.
    ASSERT_EQ(snapshot.size(), vtest::kVga);
    const cv::Rect guide = vtest::GuideWindow();
    // Taken 20 pixels inside the guide window's left edge and halfway down it, well away from the
    // border between the two colours.
    const cv::Vec3b probe = snapshot.at<cv::Vec3b>(guide.y + guide.height / 2, guide.x + 20);
    // Compares red with blue instead of testing for exact values, so small colour changes in the
    // snapshot do not matter.
    const bool redSeen = probe[2] > probe[0];
    // Red started out on the right, so seeing it on the left means the picture was mirrored. That
    // must happen exactly when a new init has switched mirroring back on.
    EXPECT_EQ(redSeen, reinit) << "pixel left of centre: " << probe;
    qr_destroy_gateway(gateway);
}

INSTANTIATE_TEST_SUITE_P(Reinit, InitResets, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& item) {
    return std::string(item.param ? "AfterNewInit" : "WithoutNewInit");
});

} // namespace
