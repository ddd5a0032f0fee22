// Every export with the worst a host can pass: null handles, codes out of range, extreme
// integers, unusable paths. Nothing may crash or hang, and what fails must fail cleanly.
#include "LogFolder.h"
#include "TestPictures.h"
#include "vindrel/vindrel.h"
#include "vindrel/vindrel.hpp"
#include "virtual_webcam.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Encoded in the picture that ShowCode puts on the camera and compared with the result of each
// scan expected to succeed, so one constant serves both ends.
const std::wstring kText = L"Vindrel bad input";

// Replaces what camera 0 delivers. The row stride goes along with the size because a cv::Mat may
// pad its rows.
void Show(const cv::Mat& picture) {
    vwebcam::SetFrame(0, picture.cols, picture.rows, picture.data, picture.step);
}

// Callbacks with empty bodies, one for each callback signature the API takes. They let the null
// handle rows pass a real function and user pointer, so that the handle is the one bad argument.
void IgnoreCpp(std::wstring, std::string, void*) {}
void IgnoreC(char*, char*, void*) {}
void IgnoreCode(const qr_code*, void*) {}
void IgnoreFrame(const unsigned char*, int, int, int, void*) {}

// One line of the null handle table: the name appears in a failure message, and the call carries
// its own expectation where the export returns something.
struct Row {
    const char* name;
    std::function<void()> call;
};

// Camera 0 shows a code; the gateway is open on it with the preview off.
class BadInput : public ::testing::Test {
protected:
    // The order matters: the reset drops devices left by an earlier test, and the camera with its
    // picture must exist before qr_gateway_init opens it. If no gateway comes back, the fatal
    // assertion ends SetUp and the test body is skipped, but TearDown still runs, with a null
    // handle that qr_destroy_gateway accepts.
    void SetUp() override {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
        ShowCode();
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
        qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
    }
    // The gateway goes first, while the virtual camera it was initialised on still exists; after
    // that the devices can be dropped.
    void TearDown() override {
        qr_destroy_gateway(gateway);
        vwebcam::Reset();
    }
    static void ShowCode() { Show(vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, kText)); }

    // A normal scan of one frame still finds the code: the gateway came through unharmed.
    void ExpectScansTheCode() {
        // Timeout 0 limits the scan to a single frame. It is set here because the test may have
        // left another limit behind, and without it a scan that no longer finds the code could go
        // on for as long as that limit.
        qr_set_timeout(gateway, 0);
        qr_start_normal(gateway);
        std::wstring data;
        get_barcode_data(gateway, data);
        EXPECT_EQ(data, kText);
    }

    // As a fixture member it is constructed before SetUp creates the gateway and destroyed after
    // TearDown has released it, so it spans the gateway's whole life.
    vtest::LogFolder log;
    void* gateway = nullptr;
};

// Every export with a null handle does nothing: no crash, no result, no text or list of
// the host's touched beyond what the header says, no log switched on, no file written,
// and, while another gateway has the log on, no line.
TEST(BadInputNull, EveryExportAcceptsANullHandle) {
    vtest::LogFolder log;
    // Several rows pass this path with a null handle; that no file exists there afterwards is
    // checked once, after the first pass.
    const std::string picture = log.StateFolder() + "/preview.png";
    int user = 0;
    // The starting values tell the two outcomes apart: the texts and lists holding "kept" must
    // survive the null call, while those holding "emptied" must come back empty.
    std::string version = "kept";
    std::wstring data = L"emptied";
    std::string format = "emptied";
    std::vector<std::pair<int, std::string>> cameras = {{3, "kept"}};
    const std::vector<Row> rows = {
        {"qr_destroy_gateway", [] { EXPECT_EQ(qr_destroy_gateway(nullptr), nullptr); }},
        {"qr_gateway_init", [] { qr_gateway_init(nullptr, INT_MAX, true, true, INT_MIN, INT_MIN, -1, -1, INT_MIN); }},
        {"qr_gateway_init with preview",
         [] { EXPECT_NO_THROW(qr_gateway_init(nullptr, 5, false, true, 0, 0, 640, 480, 0)); }},
        {"qr_gateway_try_init", [] { EXPECT_EQ(qr_gateway_try_init(nullptr, 0, false, true, 0, 0, 0, 0, 0), -1); }},
        {"qr_update_brightness", [] { qr_update_brightness(nullptr, INT_MIN); }},
        {"qr_set_preview_mirror", [] { qr_set_preview_mirror(nullptr, false); }},
        {"qr_set_timeout", [] { qr_set_timeout(nullptr, INT_MAX); }},
        {"qr_set_scan_interval", [] { qr_set_scan_interval(nullptr, INT_MIN); }},
        {"qr_set_ean_support", [] { qr_set_ean_support(nullptr, true); }},
        {"qr_stop", [] { qr_stop(nullptr); }},
        {"qr_logs_enable", [] { qr_logs_enable(nullptr, 1); }},
        {"qr_logs_enable off", [] { qr_logs_enable(nullptr, 0); }},
        {"qr_get_current_version", [] { EXPECT_EQ(qr_get_current_version(nullptr), nullptr); }},
        {"qr_clear_db", [] { qr_clear_db(nullptr, INT_MIN); }},
        {"qr_clear_db 0", [] { qr_clear_db(nullptr, 0); }},
        {"qr_start_normal", [] { qr_start_normal(nullptr); }},
        {"qr_get_barcode_data", [] { EXPECT_EQ(qr_get_barcode_data(nullptr), nullptr); }},
        {"qr_get_barcode_format", [] { EXPECT_EQ(qr_get_barcode_format(nullptr), nullptr); }},
        {"qr_set_continous_mode_callback", [&] { qr_set_continous_mode_callback(nullptr, IgnoreC, &user); }},
        {"qr_start_continous", [] { qr_start_continous(nullptr); }},
        {"qr_get_current_preview", [] { qr_get_current_preview(nullptr, nullptr); }},
        {"qr_get_current_preview to a file", [&] { qr_get_current_preview(nullptr, picture.c_str()); }},
        {"qr_try_start_normal", [] { EXPECT_EQ(qr_try_start_normal(nullptr), -1); }},
        {"qr_try_start_continous", [] { EXPECT_EQ(qr_try_start_continous(nullptr), -1); }},
        {"qr_try_get_current_preview to a file",
         [&] { EXPECT_EQ(qr_try_get_current_preview(nullptr, picture.c_str()), -1); }},
        {"qr_try_get_current_preview_w to a file",
         [&] {
             const std::wstring wide(picture.begin(), picture.end()); // an ASCII path
             EXPECT_EQ(qr_try_get_current_preview_w(nullptr, wide.c_str()), -1);
         }},
        {"qr_copy_barcode_data_utf8", [] { EXPECT_EQ(qr_copy_barcode_data_utf8(nullptr, nullptr, 0), -1); }},
        {"qr_copy_barcode_format", [] { EXPECT_EQ(qr_copy_barcode_format(nullptr, nullptr, 0), -1); }},
        {"qr_set_code_callback", [&] { qr_set_code_callback(nullptr, IgnoreCode, &user); }},
        {"qr_set_frame_callback", [&] { qr_set_frame_callback(nullptr, IgnoreFrame, &user); }},
        {"qr_set_formats", [] { EXPECT_EQ(qr_set_formats(nullptr, "QRCode"), -1); }},
        {"qr_set_capture_size", [] { qr_set_capture_size(nullptr, 640, 480, 30); }},
        {"destroy_gateway", [] { EXPECT_EQ(destroy_gateway(nullptr), nullptr); }},
        {"gateway_init",
         [] {
             gateway_init(nullptr, INT_MIN, true, true, {INT_MAX, INT_MAX}, {-1, -1}, INT_MAX);
         }},
        {"gateway_init with preview",
         [] {
             EXPECT_NO_THROW(gateway_init(nullptr, 5, false, true, {0, 0}, {640, 480}, 0));
         }},
        {"update_brightness", [] { update_brightness(nullptr, INT_MAX); }},
        {"logs_enable", [] { logs_enable(nullptr, 1); }},
        {"set_ean_support", [] { set_ean_support(nullptr, true); }},
        {"set_preview_mirror", [] { set_preview_mirror(nullptr, false); }},
        {"set_scan_interval", [] { set_scan_interval(nullptr, INT_MAX); }},
        {"set_timeout", [] { set_timeout(nullptr, INT_MIN); }},
        {"stop", [] { stop(nullptr); }},
        {"get_current_version", [&] { get_current_version(nullptr, version); }},
        {"getConnectedCameraList", [&] { getConnectedCameraList(nullptr, cameras); }},
        {"start_normal", [] { start_normal(nullptr); }},
        {"get_barcode_data", [&] { get_barcode_data(nullptr, data); }},
        {"get_barcode_format", [&] { get_barcode_format(nullptr, format); }},
        {"set_continous_mode_cb", [&] { set_continous_mode_cb(nullptr, IgnoreCpp, &user); }},
        {"start_continous", [] { start_continous(nullptr); }},
        {"get_current_preview", [] { get_current_preview(nullptr, std::string(100000, 'x')); }},
        {"get_current_preview to a file", [&] { get_current_preview(nullptr, picture); }},
    };
    // Kept as a lambda because the table runs twice: first with the log off, to check results and
    // outputs, then with another gateway's log on, to check that no line is added.
    const auto callEvery = [&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            row.call();
        }
    };

    callEvery();
    EXPECT_EQ(version, "kept");
    EXPECT_EQ(data, L"");
    EXPECT_EQ(format, "");
    // A fatal check, since the next line indexes element 0 and must not run on an emptied list.
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].second, "kept");
    EXPECT_FALSE(fs::exists(picture));
    // Nothing switched the log on: a real gateway's calls leave no file either.
    void* quiet = qr_create_gateway();
    // Setting a timeout is a call that writes a log line when the log is on, so it serves as a
    // probe. The gateway is also destroyed before the check, so a line written at destruction
    // would be noticed too.
    qr_set_timeout(quiet, 1);
    qr_destroy_gateway(quiet);
    EXPECT_FALSE(log.LogExists());

    void* logging = qr_create_gateway();
    qr_logs_enable(logging, 1);
    // Counted after switching on, which itself writes at least one line. The assertion below
    // proves that the log works; otherwise the equal counts at the end could be met by a log that
    // records nothing.
    const size_t lines = log.Lines().size();
    ASSERT_GT(lines, 0u);
    callEvery();
    EXPECT_EQ(log.Lines().size(), lines) << "a call with a null handle wrote to the log";
    qr_destroy_gateway(logging);
}

// Fetches all three library-owned texts before any scan, so data and format are empty strings.
// They are held across the bad release codes and must still be readable after each one.
TEST_F(BadInput, ReleaseCodesOutOfRangeReleaseNothing) {
    char* data = qr_get_barcode_data(gateway);
    char* format = qr_get_barcode_format(gateway);
    char* version = qr_get_current_version(gateway);
    for (int which : {-1, 3, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(which);
        qr_clear_db(gateway, which);
        // Still ours: under ASan a released buffer would be reported here.
        EXPECT_STREQ(data, "");
        EXPECT_STREQ(format, "");
        EXPECT_STREQ(version, "Vindrel_1.1.6");
    }
    // The valid codes hand the three buffers back: 0 for the version, 1 for the data, 2 for the
    // format. The pointers above must not be read after this loop.
    for (int which : {0, 1, 2}) {
        qr_clear_db(gateway, which);
    }
}

TEST_F(BadInput, LogOptionsOutOfRangeChangeNothing) {
    // Everything here lies outside the two known options, 0 for off and 1 for on. The values are
    // tried once with the log off and once with it on, because an unknown option could wrongly
    // flip it either way.
    const int options[] = {INT_MIN, INT_MAX, -1, 2};
    for (int option : options) {
        qr_logs_enable(gateway, option);
        logs_enable(gateway, option);
    }
    qr_set_timeout(gateway, 7);
    EXPECT_FALSE(log.LogExists()) << "an unknown option switched the log on";

    qr_logs_enable(gateway, 1);
    for (int option : options) {
        qr_logs_enable(gateway, option);
        logs_enable(gateway, option);
    }
    // A different number from the 7 set while the log was off, so the last SetTimeout line can be
    // tied to this very call.
    qr_set_timeout(gateway, 8);
    const std::vector<std::string> timeouts = log.TextsOf("MediaGateway::SetTimeout");
    ASSERT_FALSE(timeouts.empty()) << "an unknown option switched the log off";
    EXPECT_EQ(timeouts.back(), "Set Timeout8");
    qr_logs_enable(gateway, 0);
}

// Where a snapshot cannot be written: nothing saved, nothing thrown, and the log says so.
struct UnwritablePath {
    const char* name;
    std::string path;
};

// Each path goes through both the C and the C++ export. The host gets no result from either, so
// the log is the place to see that the attempt ended in an orderly way.
TEST_F(BadInput, SnapshotPathsThatCannotBeWritten) {
    const fs::path folder = fs::path(log.StateFolder()) / "shots";
    // The folder has to exist, so that the rows inside it fail for the reason they name and not
    // for a missing parent. It also has to stay empty, which the check after the loop relies on.
    fs::create_directories(folder);
    const std::vector<UnwritablePath> paths = {
        {"under a regular file", "/etc/hostname/x.png"},
        {"folder missing", (folder / "missing" / "x.png").string()},
        {"very long path", folder.string() + "/" + std::string(5000, 'a') + ".png"},
        {"name too long", (folder / (std::string(300, 'b') + ".png")).string()},
        {"unknown extension", (folder / "x.unknownext").string()},
        {"a folder", folder.string() + "/"},
    };
    qr_logs_enable(gateway, 1);
    for (const UnwritablePath& row : paths) {
        SCOPED_TRACE(row.name);
        // The log keeps growing over the rows. Remembering the count before the calls lets the
        // code below cut out just the lines that this row added.
        const size_t before = log.TextsOf("MediaGateway::GetCurrentPreview").size();
        qr_get_current_preview(gateway, row.path.c_str());
        get_current_preview(gateway, row.path);
        const std::vector<std::string> texts = log.TextsOf("MediaGateway::GetCurrentPreview");
        // Fatal, because with no new line the slice would be empty and calling back() on it would
        // be undefined.
        ASSERT_GT(texts.size(), before);
        const std::vector<std::string> lines(texts.begin() + static_cast<long>(before), texts.end());
        // Nothing is reported to the host; the call ends normally ("Exit!!") when the
        // writer merely declines, or with "Exception!!!" when it throws.
        EXPECT_TRUE(lines.back() == "Exit!!" || lines.back() == "Exception!!!") << ::testing::PrintToString(lines);
    }
    EXPECT_TRUE(fs::is_empty(folder));
    ExpectScansTheCode();
}

TEST_F(BadInput, SnapshotWithEmptyOrNullPathSavesNothing) {
    // The working directory belongs to the whole process, so a snapshot call that changed it would
    // redirect later relative paths as well.
    const fs::path before = fs::current_path();
    qr_get_current_preview(gateway, nullptr);
    qr_get_current_preview(gateway, "");
    get_current_preview(gateway, "");
    EXPECT_EQ(fs::current_path(), before);
    ExpectScansTheCode();
}

// viaInit selects whether the limit arrives through qr_gateway_init or qr_set_timeout.
// endsByItself is true for the negative limits, which stop after one frame, and false for the huge
// ones, which need qr_stop.
struct TimeoutCase {
    const char* name;
    int timeout;
    bool viaInit;
    bool endsByItself;
};

class ExtremeTimeout : public BadInput, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ExtremeTimeout, EndsAfterOneFrameOrRunsUntilStopped) {
    const TimeoutCase& row = GetParam();
    // A blank picture leaves no code to end the scan, so what ends it can be only the limit or
    // qr_stop.
    Show(vtest::BlankFrame());
    if (row.viaInit) {
        qr_gateway_init(gateway, row.timeout, false, false, 0, 0, 0, 0, 0);
    } else {
        qr_set_timeout(gateway, row.timeout);
    }
    auto scan = std::async(std::launch::async, [this] { qr_start_normal(gateway); });
    if (row.endsByItself) {
        ASSERT_EQ(scan.wait_for(10s), std::future_status::ready) << "the scan did not end after one frame";
    } else {
        // The scan must still be running after 1.5 s. A limit that had overflowed into a negative
        // number would count as expired and end it well before that.
        EXPECT_EQ(scan.wait_for(1500ms), std::future_status::timeout) << "a huge limit ended the scan at once";
        qr_stop(gateway);
        ASSERT_EQ(scan.wait_for(10s), std::future_status::ready) << "qr_stop did not end the scan";
    }
    // Rethrows in the test whatever the scan threw on its own thread, and orders the scan's writes
    // before the result is read below.
    scan.get();
    std::wstring data;
    get_barcode_data(gateway, data);
    // The text that stands for "no code found"; it is the same whether the limit or qr_stop ended
    // the scan.
    EXPECT_EQ(data, L"Data: Error!!!");
}

// The limit is in seconds. INT_MAX / 1000 + 1 is 2147484, the first value whose milliseconds no
// longer fit an int: 2147484000 is 353 above INT_MAX and would wrap to a negative number, ending
// the scan at once.
INSTANTIATE_TEST_SUITE_P(Limits, ExtremeTimeout,
                         ::testing::Values(TimeoutCase{"IntMax", INT_MAX, false, false},
                                           TimeoutCase{"IntMaxAtInit", INT_MAX, true, false},
                                           TimeoutCase{"BeyondMillisecondRange", INT_MAX / 1000 + 1, false, false},
                                           TimeoutCase{"IntMin", INT_MIN, false, true},
                                           TimeoutCase{"IntMinAtInit", INT_MIN, true, true},
                                           TimeoutCase{"MinusOne", -1, false, true}),
                         [](const auto& item) { return std::string(item.param.name); });

// An interval of INT_MIN gives a report for each frame, blank ones included. With INT_MAX the time
// for a repeat never comes within the test, so the same code is reported once and a blank picture
// not at all.
struct IntervalCase {
    const char* name;
    int interval;
    bool code;
    bool everyFrame; // else exactly one report for a code, none without
};

class ExtremeInterval : public BadInput, public ::testing::WithParamInterface<IntervalCase> {};

// The user pointer must be the address of a std::atomic<int>, as registered in the test below. The
// counter is atomic because the scan runs on another thread than the one that owns it.
void CountReport(std::wstring, std::string, void* user) {
    ++*static_cast<std::atomic<int>*>(user);
}

TEST_P(ExtremeInterval, ReportsEveryFrameOrOnlyNewCodes) {
    const IntervalCase& row = GetParam();
    if (!row.code) {
        Show(vtest::BlankFrame());
    }
    // At 20 ms a frame, the 800 ms below have room for about 40 frames. The test asks for just 3
    // reports, which leaves a wide margin for a slow machine.
    vwebcam::SetFramePeriod(0, 20ms);
    std::atomic<int> reports{0};
    set_continous_mode_cb(gateway, CountReport, &reports);
    qr_set_scan_interval(gateway, row.interval);
    auto scan = std::async(std::launch::async, [this] { qr_start_continous(gateway); });
    std::this_thread::sleep_for(800ms);
    qr_stop(gateway);
    // The scan has to be over before the count is judged, so that no late report changes it, and
    // before the counter goes out of scope.
    ASSERT_EQ(scan.wait_for(10s), std::future_status::ready);
    scan.get();
    if (row.everyFrame) {
        EXPECT_GE(reports.load(), 3);
    } else {
        EXPECT_EQ(reports.load(), row.code ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, ExtremeInterval,
                         ::testing::Values(IntervalCase{"IntMaxCode", INT_MAX, true, false},
                                           IntervalCase{"IntMaxBlank", INT_MAX, false, false},
                                           IntervalCase{"IntMinCode", INT_MIN, true, true},
                                           IntervalCase{"IntMinBlank", INT_MIN, false, true}),
                         [](const auto& item) { return std::string(item.param.name); });

// Between -1000000 and 1000000 the value must arrive at the camera unchanged; 1000001 is the first
// one past that range. Beyond it the camera may refuse, so there the test requires just that the
// calls return and that scanning still works.
TEST_F(BadInput, BrightnessExtremesReachTheCameraOrAreRefusedByIt) {
    for (int value : {INT_MIN, INT_MAX, -1, 0, 1000000, -1000000, 1000001}) {
        SCOPED_TRACE(value);
        qr_update_brightness(gateway, value);
        update_brightness(gateway, value);
        const std::optional<long> written = vwebcam::GetControl(0, V4L2_CID_BRIGHTNESS);
        if (value >= -1000000 && value <= 1000000) {
            EXPECT_EQ(written, value);
        }
    }
    ExpectScansTheCode();
}

struct Placement {
    const char* name;
    int x, y, width, height;
};

class ExtremePlacement : public BadInput, public ::testing::WithParamInterface<Placement> {};

// The same numbers go through the C and the C++ initialiser, both with the preview on. Whatever
// the placement, the scan must still read the code.
TEST_P(ExtremePlacement, PreviewScanRunsWithAnAutomaticWindow) {
    const Placement& row = GetParam();
    qr_gateway_init(gateway, 0, false, true, row.x, row.y, row.width, row.height, 0);
    qr_start_normal(gateway);
    std::wstring data;
    get_barcode_data(gateway, data);
    EXPECT_EQ(data, kText);
    gateway_init(gateway, 0, false, true, {row.x, row.y}, {row.width, row.height}, 0);
    start_normal(gateway);
    get_barcode_data(gateway, data);
    EXPECT_EQ(data, kText);
}

// Several rows make position plus size leave the int range: INT_MAX - 100 + 300 is 200 past
// INT_MAX, and 100 + INT_MAX is 100 past it. A bounds check that simply adds the two would
// overflow on them.
INSTANTIATE_TEST_SUITE_P(Corners, ExtremePlacement,
                         ::testing::Values(Placement{"AllMax", INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                                           Placement{"AllMin", INT_MIN, INT_MIN, INT_MIN, INT_MIN},
                                           Placement{"SizeMax", 0, 0, INT_MAX, INT_MAX},
                                           Placement{"PlaceMaxSmallSize", INT_MAX - 100, INT_MAX - 100, 300, 300},
                                           Placement{"SumWrapsToSmall", 100, 100, INT_MAX, INT_MAX},
                                           Placement{"MinusOne", -1, -1, -1, -1}, Placement{"Zero", 0, 0, 0, 0}),
                         [](const auto& item) { return std::string(item.param.name); });

// The fixture's gateway stays open meanwhile, so this also runs a second gateway beside it. The
// scan is put on its own thread to bound the wait, since a limit of INT_MAX would not end it in
// any useful time.
TEST_F(BadInput, CreateWithExtremePlacementAndTimeout) {
    void* made = create_gateway(INT_MAX, false, true, {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN});
    ASSERT_NE(made, nullptr);
    auto scan = std::async(std::launch::async, [made] { start_normal(made); });
    EXPECT_EQ(scan.wait_for(10s), std::future_status::ready); // the code ends it, not the limit
    scan.get();
    std::wstring data;
    get_barcode_data(made, data);
    EXPECT_EQ(data, kText);
    EXPECT_EQ(destroy_gateway(made), nullptr);
}

class CameraIndex : public BadInput, public ::testing::WithParamInterface<int> {};

// Covers three initialisers: the two plain ones throw, while qr_gateway_try_init returns 1 for the
// same index. The closing scan shows that the gateway still reads camera 0 after all three
// failures.
TEST_P(CameraIndex, WithoutSuchCameraInitFailsCleanlyAndKeepsTheGateway) {
    const int index = GetParam();
    bool thrown = false;
    try {
        // Caught by hand instead of with EXPECT_THROW, because the value of the thrown enum is
        // compared as well as its type.
        qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, index);
    } catch (ExceptionMediaGateway::ErrorMediaGateway error) {
        thrown = true;
        EXPECT_EQ(error, ExceptionMediaGateway::CameraOpenFailed);
    }
    EXPECT_TRUE(thrown) << "camera " << index << " opened";
    EXPECT_THROW(gateway_init(gateway, 0, false, false, {0, 0}, {0, 0}, index),
                 ExceptionMediaGateway::ErrorMediaGateway);
    EXPECT_EQ(qr_gateway_try_init(gateway, 0, false, false, 0, 0, 0, 0, index), 1);
    ExpectScansTheCode();
}

// Other negative numbers are left out: OpenCV takes them as "the default camera".
INSTANTIATE_TEST_SUITE_P(Extremes, CameraIndex, ::testing::Values(INT_MIN, INT_MAX, 9, 64, 99, 100),
                         [](const auto& item) {
                             // Test names may hold letters, digits and underscores but no minus
                             // sign, hence the word. The number is widened before it is negated
                             // because -INT_MIN does not fit an int: -2147483648 becomes
                             // "Minus2147483648".
                             return item.param < 0 ? "Minus" + std::to_string(-int64_t{item.param})
                                                   : std::to_string(item.param);
                         });

} // namespace
