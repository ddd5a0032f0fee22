// Normal scans as a host runs them: qr_start_normal blocks until the first decoded
// code, the timeout or qr_stop; the getters then hand out the result. The webcam
// serves 640x480 at about 30 pictures a second, codes inside the guide window.
#include "DesktopClient.h"
#include "LogFolder.h"
#include "TestPictures.h"
#include "virtual_webcam.h"

#include <vindrel/vindrel.h>
#include <vindrel/vindrel.hpp>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vtest::LogEntry;
using vtest::Utf8;

const cv::Size kPicture{640, 480};
const std::wstring kQrText = L"https://vindrel.example/qr?id=7";
// The decoder's first line for each frame it is handed.
const std::string kDecodeBegins;

void Serve(const cv::Mat& picture) {
    vwebcam::SetFrame(0, picture.cols, picture.rows, picture.data, picture.step);
}

cv::Mat QrPicture(const std::wstring& text, int module = 4) {
    return vtest::PlaceInGuide(vtest::RenderSymbol(ZXing::BarcodeFormat::QRCode, text, module), kPicture);
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a blocking call, returns how long it took in seconds.
double Timed(const std::function<void()>& call) {
    const Clock::time_point start = Clock::now();
    call();
    return SecondsSince(start);
}

// Copies the text before qr_clear_db is called, and does not touch the pointer afterwards. Option
// 1 goes with the data text, option 2 with the format text in Format. A null pointer becomes
// "<null>", so a comparison fails readably instead of crashing.
std::string Data(void* gateway) {
    char* text = qr_get_barcode_data(gateway);
    std::string copy = text != nullptr ? text : "<null>";
    qr_clear_db(gateway, 1);
    return copy;
}

std::string Format(void* gateway) {
    char* text = qr_get_barcode_format(gateway);
    std::string copy = text != nullptr ? text : "<null>";
    qr_clear_db(gateway, 2);
    return copy;
}

std::wstring WideData(void* gateway) {
    // A preset value shows whether the getter wrote at all: an empty result must replace it, not
    // leave it standing.
    std::wstring data = L"untouched";
    get_barcode_data(gateway, data);
    return data;
}

// Position of the first entry of `operation` with `text` at or after `from`; -1 when none.
long IndexOf(const std::vector<LogEntry>& entries, const std::string& operation, const std::string& text,
             long from = 0) {
    for (long i = from; i < static_cast<long>(entries.size()); ++i) {
        if (entries[i].operation == operation && entries[i].text == text) {
            return i;
        }
    }
    return -1;
}

// Counts entries in the half-open range from..to, with `to` cut to the number of entries, so the
// default LONG_MAX means up to the end. A null `text` accepts any text of the operation.
long CountOf(const std::vector<LogEntry>& entries, const std::string& operation, long from = 0, long to = LONG_MAX,
             const std::string* text = nullptr) {
    long count = 0;
    for (long i = from; i < std::min<long>(to, static_cast<long>(entries.size())); ++i) {
        count += entries[i].operation == operation && (text == nullptr || entries[i].text == *text);
    }
    return count;
}

// A scan that does not end is the fault looked for in places, so a call still
// running after `limit` ends the process with a message instead of blocking until
// the runner's own timeout.
class Background {
public:
    // The future has to be taken before the task moves into the thread. The packaged task also
    // catches whatever the body throws and keeps it for done.get() in Join.
    explicit Background(std::function<void()> body) {
        std::packaged_task<void()> task(std::move(body));
        done = task.get_future();
        thread = std::thread(std::move(task));
    }
    // Reached with a running thread when a failed ASSERT leaves the test early. Destroying a
    // joinable std::thread would terminate the process, so it is joined here with a generous
    // limit.
    ~Background() {
        if (thread.joinable()) {
            Join(60s);
        }
    }
    bool Finished() const { return done.wait_for(0s) == std::future_status::ready; }
    void Join(std::chrono::seconds limit) {
        if (done.wait_for(limit) != std::future_status::ready) {
            std::fprintf(stderr, "HANG: background scan still running after %lld s\n",
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            // _Exit runs no destructors or exit handlers, which could themselves wait for the scan
            // that hangs. That is also why stderr is flushed by hand just before.
            std::_Exit(1);
        }
        thread.join();
        // Rethrows on the calling thread an exception the body threw. It also uses up the future,
        // so Finished must not be called after Join.
        done.get();
    }

private:
    std::future<void> done;
    std::thread thread;
};

// Each test gets a fresh webcam 0 showing a blank picture and a gateway that has no camera until
// Init is called. A test serves its own picture, calls Init and then starts the scan; TearDown
// destroys the gateway before the webcam is reset.
class NormalScan : public ::testing::Test {
protected:
    void SetUp() override {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
        vwebcam::SetFramePeriod(0, 33ms);
        Serve(vtest::BlankFrame(kPicture));
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
    }
    void TearDown() override {
        qr_destroy_gateway(gateway);
        vwebcam::Reset();
        // Some tests switch the process-wide C locale, which would otherwise carry over into the
        // next test.
        std::setlocale(LC_ALL, "C");
    }
    void Init(int timeout, bool preview = false) {
        qr_gateway_init(gateway, timeout, false, preview, 100, 100, 640, 480, 0);
        qr_logs_enable(gateway, 1);
    }

    vtest::LogFolder log;
    void* gateway = nullptr;
};

// ------------------------------------------------------------ a code in view

TEST_F(NormalScan, CodeInViewEndsTheScanAtTheFirstFrame) {
    Serve(QrPicture(kQrText));
    Init(10);

    const double seconds = Timed([&] { qr_start_normal(gateway); });

    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(Data(gateway), Utf8(kQrText));
    EXPECT_EQ(Format(gateway), "QRCode");
    const std::vector<LogEntry> entries = log.Entries();
    // The second frame is captured while the first is read, then dropped unread.
    EXPECT_EQ(CountOf(entries, "CameraController::RequestCapture"), 2);
    EXPECT_EQ(CountOf(entries, "DecodeBarcode::decode", 0, LONG_MAX, &kDecodeBegins), 1);

    const long start = IndexOf(entries, "MediaGateway::StartNormal", "Start Nomral");
    const long enter = IndexOf(entries, "MediaGateway::ProcessTimout", "Enter");
    const long processed = IndexOf(entries, "MediaGateway::StartNormal", "After Prossing Nomal Scan");
    const long woke = IndexOf(entries, "MediaGateway::ProcessTimout", "After Wait!!");
    const long watcherExit = IndexOf(entries, "MediaGateway::ProcessTimout", "Exit!!");
    const long exit = IndexOf(entries, "MediaGateway::StartNormal", "Exit");
    ASSERT_TRUE(start >= 0 && enter >= 0 && processed >= 0 && woke >= 0 && watcherExit >= 0 && exit >= 0);
    EXPECT_LT(start, enter);
    EXPECT_LT(enter, processed);
    // The decoded code, not the clock, ended the scan: the watcher is woken after it.
    EXPECT_LT(processed, woke);
    EXPECT_LT(woke, watcherExit);
    EXPECT_LT(watcherExit, exit);

    const unsigned long scanning = static_cast<unsigned long>(gettid());
    for (const LogEntry& e : entries) {
        if (e.operation == "MediaGateway::StartNormal") {
            EXPECT_EQ(e.thread, scanning) << e.text;
        }
        if (e.operation == "MediaGateway::ProcessTimout") {
            EXPECT_NE(e.thread, scanning) << e.text;
            EXPECT_EQ(e.thread, entries[enter].thread) << e.text;
        }
    }
}

// A webcam sending JPEGs, as they do at 720p and above: the capture decodes each one
// (the device offers no other format), and the code in the decoded picture is read.
class NormalScanJpegCamera : public NormalScan, public ::testing::WithParamInterface<cv::Size> {};

TEST_P(NormalScanJpegCamera, ReadsTheCodeFromTheDecodedPicture) {
    const cv::Size size = GetParam();
    vwebcam::SetPixelFormat(0, vwebcam::PixelFormat::Mjpeg, 85);
    const cv::Mat picture = vtest::PlaceInGuide(vtest::RenderSymbol(ZXing::BarcodeFormat::QRCode, kQrText, 4), size);
    Serve(picture);
    qr_gateway_init(gateway, 10, false, false, 0, 0, size.width, size.height, 0);
    qr_logs_enable(gateway, 1);

    const double seconds = Timed([&] { qr_start_normal(gateway); });

    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(Data(gateway), Utf8(kQrText));
    EXPECT_EQ(Format(gateway), "QRCode");
    EXPECT_GE(vwebcam::GetStats(0).framesServed, 1);
    EXPECT_EQ(CountOf(log.Entries(), "DecodeBarcode::decode", 0, LONG_MAX, &kDecodeBegins), 1);
}

std::string SizeName(const ::testing::TestParamInfo<cv::Size>& size) {
    return std::to_string(size.param.width) + "x" + std::to_string(size.param.height);
}
INSTANTIATE_TEST_SUITE_P(Sizes, NormalScanJpegCamera, ::testing::Values(cv::Size(1280, 720), cv::Size(1920, 1080)),
                         SizeName);

// ------------------------------------------------------------ no code: the timeout

class NormalScanTimeout : public NormalScan, public ::testing::WithParamInterface<int> {};

// The window is half a second below to three seconds above the limit: a timeout of 2 must end
// between 1.5 and 5 seconds.
TEST_P(NormalScanTimeout, NoCodeRunsUntilTheTimeout) {
    const int timeout = GetParam();
    Init(timeout);

    const double seconds = Timed([&] { qr_start_normal(gateway); });

    EXPECT_GE(seconds, timeout - 0.5);
    EXPECT_LE(seconds, timeout + 3.0);
    EXPECT_EQ(Data(gateway), "Data: Error!!!");
    EXPECT_EQ(Format(gateway), "Format: Error!!!");
    const std::vector<LogEntry> entries = log.Entries();
    const long woke = IndexOf(entries, "MediaGateway::ProcessTimout", "After Wait!!");
    const long watcherExit = IndexOf(entries, "MediaGateway::ProcessTimout", "Exit!!");
    const long processed = IndexOf(entries, "MediaGateway::StartNormal", "After Prossing Nomal Scan");
    const long exit = IndexOf(entries, "MediaGateway::StartNormal", "Exit");
    ASSERT_TRUE(woke >= 0 && watcherExit >= 0 && processed >= 0 && exit >= 0);
    // The reverse of the order with a code in view: here the watcher wakes by the clock and exits
    // first, and only then does the scan wind down.
    EXPECT_LT(woke, processed);
    EXPECT_LT(watcherExit, processed);
    EXPECT_LT(processed, exit);
    // At 33 ms a picture, two seconds offer about 60, so 10 shows that scanning went on while
    // leaving room for a slow machine.
    EXPECT_GE(CountOf(entries, "CameraController::RequestCapture"), 10);
}

INSTANTIATE_TEST_SUITE_P(Seconds, NormalScanTimeout, ::testing::Values(2, 3));

class NormalScanNoTime : public NormalScan, public ::testing::WithParamInterface<int> {};

// A zero or negative limit still takes a picture before the scan ends. A second request is
// tolerated, as the loop may have begun it before the end was noticed.
TEST_P(NormalScanNoTime, EndsAfterTheFirstFrame) {
    Init(GetParam());

    const double seconds = Timed([&] { qr_start_normal(gateway); });

    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(Data(gateway), "Data: Error!!!");
    const long frames = CountOf(log.Entries(), "CameraController::RequestCapture");
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, 2);
}

INSTANTIATE_TEST_SUITE_P(Seconds, NormalScanNoTime, ::testing::Values(0, -1));

// A stop that comes while the scan's frame is on its way (a 2 fps camera) or being read
// lets that frame be read: the code in view is the result, not "Data: Error!!!". The
// scanning thread's decode helper is started by a scan before.
class NormalScanStopped : public NormalScan, public ::testing::WithParamInterface<int> {};

TEST_P(NormalScanStopped, FrameUnderWayBecomesTheResult) {
    vwebcam::SetFramePeriod(0, 500ms);
    Serve(QrPicture(kQrText));
    Init(60);
    std::atomic<bool> warm{false};
    std::atomic<bool> go{false};
    Background scan([&] {
        qr_set_timeout(gateway, 0);
        qr_start_normal(gateway);
        qr_set_timeout(gateway, 60);
        warm = true;
        while (!go.load()) {
            std::this_thread::sleep_for(1ms);
        }
        qr_start_normal(gateway);
    });
    while (!warm.load()) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(WideData(gateway), kQrText) << "the first scan read no code";
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
    const double stopped = Timed([&] { qr_stop(gateway); });
    scan.Join(10s);

    EXPECT_EQ(WideData(gateway), kQrText);
    EXPECT_EQ(Format(gateway), "QRCode");
    EXPECT_LT(stopped, 3.0); // the frame's wait and its reading
    const std::string processed = "After Prossing Nomal Scan";
    EXPECT_EQ(CountOf(log.Entries(), "MediaGateway::StartNormal", 0, LONG_MAX, &processed), 2)
        << "the stop came before the second scan ran";
}

INSTANTIATE_TEST_SUITE_P(Milliseconds, NormalScanStopped, ::testing::Values(100, 200, 350));

// A limit in milliseconds beyond 32 bits must not wrap into an immediate end.
TEST_F(NormalScan, HugeTimeoutRunsUntilStopped) {
    // INT_MAX seconds are 2147483647000 ms, which wraps to -1000 in 32 bits. A negative limit ends
    // after the first frame, so the scan still running after 1.5 s shows that no wrap took place.
    Init(INT_MAX);

    const Clock::time_point start = Clock::now();
    Background scan([&] { qr_start_normal(gateway); });
    std::this_thread::sleep_for(1500ms);
    ASSERT_FALSE(scan.Finished()) << "the scan ended on its own";
    qr_stop(gateway);
    // Taken after qr_stop returns, so it covers the 1.5 s sleep and the stop itself; the bound of
    // 6 leaves 4.5 s for the stop.
    const double stopped = SecondsSince(start);
    scan.Join(10s);

    EXPECT_LT(stopped, 6.0);
    const std::vector<LogEntry> entries = log.Entries();
    const long processed = IndexOf(entries, "MediaGateway::StartNormal", "After Prossing Nomal Scan");
    const long released = IndexOf(entries, "MediaGateway::Stop", "After Preview Stop!!!");
    ASSERT_GE(processed, 0);
    ASSERT_GE(released, 0);
    EXPECT_LT(processed, released) << "qr_stop released the parts before the scan had wound down";
    EXPECT_GE(IndexOf(entries, "MediaGateway::StartNormal", "Exit"), 0);
    EXPECT_GE(IndexOf(entries, "MediaGateway::Stop", "Exit!!"), 0);
}

// The second scan runs on the same gateway without another Init. A found flag left over from the
// first would end it at once, and the earlier code would still be the result.
TEST_F(NormalScan, FoundFlagIsResetForTheNextScan) {
    Serve(QrPicture(kQrText));
    Init(2);
    qr_start_normal(gateway);
    ASSERT_EQ(Data(gateway), Utf8(kQrText));

    Serve(vtest::BlankFrame(kPicture));
    const double seconds = Timed([&] { qr_start_normal(gateway); });

    EXPECT_GE(seconds, 1.5);
    EXPECT_EQ(Data(gateway), "Data: Error!!!");
    EXPECT_EQ(Format(gateway), "Format: Error!!!");
}

// ------------------------------------------------------------ frames that fail

// Every camera read fails (the camera is gone). A read without a picture is neither
// shown nor decoded, so the scan tells the host "no camera", never the code of the
// scan before, with the preview on or off.
class NormalScanFramesFail : public NormalScan, public ::testing::WithParamInterface<bool> {};

TEST_P(NormalScanFramesFail, ResultIsNoCameraNotTheEarlierCode) {
    const bool preview = GetParam();
    const ntest::DesktopClient desktop;
    ASSERT_TRUE(!preview || desktop.Connected()) << "needs a display";
    Init(1, preview);

    // Long enough for several reads after the window opened: the camera then counts as gone.
    // The process's first window also starts Qt, which under a sanitizer on a loaded
    // machine has taken most of two seconds.
    qr_set_timeout(gateway, preview ? 5 : 2);
    vwebcam::SetBlankReads(0, 1000000);
    qr_start_normal(gateway);
    EXPECT_EQ(Data(gateway), "Data: Error!!!");
    EXPECT_EQ(Format(gateway), "Format: Error!!! No camera");

    vwebcam::SetBlankReads(0, 0);
    qr_set_timeout(gateway, 2);
    Serve(QrPicture(kQrText));
    qr_start_normal(gateway);
    ASSERT_EQ(Data(gateway), Utf8(kQrText));

    const long before = static_cast<long>(log.Entries().size());
    vwebcam::SetBlankReads(0, 1000000);
    const double seconds = Timed([&] { qr_start_normal(gateway); });

    EXPECT_LT(seconds, 4.0);
    // Reads without a picture are neither shown nor decoded, so nothing throws.
    EXPECT_EQ(Data(gateway), "Data: Error!!!");
    EXPECT_EQ(Format(gateway), "Format: Error!!! No camera");
    const std::vector<LogEntry> entries = log.Entries();
    const std::string exception = "Exception!!!";
    EXPECT_EQ(CountOf(entries, "MediaGateway::StartNormal", before, LONG_MAX, &exception), 0);
    EXPECT_GE(CountOf(entries, "CameraController::RequestCapture", before), 3);
    EXPECT_EQ(CountOf(entries, "DecodeBarcode::decode", before), 0);
}

INSTANTIATE_TEST_SUITE_P(Preview, NormalScanFramesFail, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "On" : "Off"; });

// ------------------------------------------------------------ refused starts

TEST_F(NormalScan, StartWithoutCameraReturnsAtOnce) {
    // No Init has run yet, so this start is refused for want of a camera. The second refusal below
    // comes after an Init whose camera qr_stop has released.
    qr_logs_enable(gateway, 1);
    EXPECT_LT(Timed([&] { qr_start_normal(gateway); }), 0.5);

    Init(5);
    qr_logs_enable(gateway, 1);
    qr_stop(gateway);
    EXPECT_LT(Timed([&] { qr_start_normal(gateway); }), 0.5);

    // Each refused start leaves exactly these two lines, with no "Exit", and it never gets as far
    // as starting the watcher.
    EXPECT_EQ(log.TextsOf("MediaGateway::StartNormal"),
              (std::vector<std::string>{"Start Nomral", "No camera or decoder, scan not started", "Start Nomral",
                                        "No camera or decoder, scan not started"}));
    EXPECT_TRUE(log.TextsOf("MediaGateway::ProcessTimout").empty());
}

// A refused start reports nothing new: the result of the scan before stays.
TEST_F(NormalScan, RefusedStartLeavesTheResultAsItWas) {
    Serve(QrPicture(kQrText));
    Init(3);
    qr_start_normal(gateway);
    ASSERT_EQ(Data(gateway), Utf8(kQrText));

    // Refused while a scan runs: that scan's own result comes only when it ends.
    Serve(vtest::BlankFrame(kPicture));
    // Clears the pictures counted for the first scan, so framesServed below counts only those of
    // the continuous one.
    vwebcam::ResetStats(0);
    {
        Background running([&] { qr_start_continous(gateway); });
        // Waits up to 250 * 20 ms = 5 s for three pictures, so the start below meets a scan that
        // is really under way and not one still being set up.
        for (int i = 0; i < 250 && vwebcam::GetStats(0).framesServed < 3; ++i) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_LT(Timed([&] { qr_start_normal(gateway); }), 0.5);
        EXPECT_EQ(Data(gateway), Utf8(kQrText));
        EXPECT_EQ(Format(gateway), "QRCode");
        qr_stop(gateway);
        running.Join(10s);
    }

    // Refused without a camera (the stop released it).
    EXPECT_LT(Timed([&] { qr_start_normal(gateway); }), 0.5);
    EXPECT_EQ(Data(gateway), Utf8(kQrText));
    EXPECT_EQ(Format(gateway), "QRCode");
    EXPECT_EQ(WideData(gateway), kQrText);
}

TEST_F(NormalScan, SecondStartWhileScanningIsRefused) {
    Init(3);
    Background first([&] { qr_start_normal(gateway); });
    // The watcher's "Enter" line shows that the first scan is past its own start checks. Polling
    // for it, up to 2 s, keeps the second call from winning the race and becoming the scan that
    // runs.
    for (int i = 0; i < 100 && IndexOf(log.Entries(), "MediaGateway::ProcessTimout", "Enter") < 0; ++i) {
        std::this_thread::sleep_for(20ms);
    }

    const double seconds = Timed([&] { qr_start_normal(gateway); });

    EXPECT_LT(seconds, 0.5);
    EXPECT_FALSE(first.Finished());
    first.Join(20s);
    const std::vector<std::string> texts = log.TextsOf("MediaGateway::StartNormal");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Scan already running, scan not started"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "After Prossing Nomal Scan"), 1);
    // One watcher writes three lines: "Enter", "After Wait!!" and "Exit!!". A second one would
    // bring more.
    EXPECT_EQ(log.TextsOf("MediaGateway::ProcessTimout").size(), 3u) << "one watcher only";
}

// ------------------------------------------------------------ texts

std::wstring CjkText(int count) {
    std::wstring text;
    for (int i = 0; i < count; ++i) {
        // Steps through the CJK block from U+4E00, so i = 1 gives U+4E25. The modulo keeps results
        // at or below U+9DFF, where each character takes three bytes in UTF-8.
        text += static_cast<wchar_t>(0x4E00 + (i * 37) % 0x5000);
    }
    return text;
}

TEST_F(NormalScan, LongCjkTextArrivesWholeInAUtf8Locale) {
    // setlocale returns null when the locale is not installed, and the narrow text could then not
    // be checked.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const std::wstring text = CjkText(200);
    Serve(QrPicture(text, 2));
    Init(10);

    qr_start_normal(gateway);

    EXPECT_EQ(Format(gateway), "QRCode");
    const std::string data = Data(gateway);
    // 200 characters of three bytes each; a smaller size would mean the text was cut on the way.
    EXPECT_EQ(data.size(), 600u);
    EXPECT_EQ(data, Utf8(text));
    EXPECT_EQ(WideData(gateway), text);
}

// The C locale cannot express the non-ASCII characters, so the narrow getter gives an empty text.
// The format and the wide text do not depend on that conversion and show that the scan itself
// succeeded.
TEST_F(NormalScan, CLocaleGivesTheCHostAnEmptyTextButTheWideOneStaysWhole) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    Serve(QrPicture(vtest::NonAsciiText()));
    Init(10);

    qr_start_normal(gateway);

    EXPECT_EQ(Format(gateway), "QRCode");
    EXPECT_EQ(Data(gateway), "");
    EXPECT_EQ(WideData(gateway), vtest::NonAsciiText());
}

TEST_F(NormalScan, TextWithANulReachesTheCHostCutThere) {
    // The length is passed because the constructor without it stops at the NUL: 6 characters, the
    // NUL and 5 more make 12.
    const std::wstring text(L"before\0after", 12);
    Serve(QrPicture(text));
    Init(10);

    qr_start_normal(gateway);

    EXPECT_EQ(Format(gateway), "QRCode");
    // The reader keeps the NUL; only the C host's text ends there.
    EXPECT_EQ(WideData(gateway), text);
    EXPECT_EQ(Data(gateway), "before");
}

// ------------------------------------------------------------ getters

TEST_F(NormalScan, GettersRepeatTheResultUntilTheNextInit) {
    Serve(QrPicture(kQrText));
    Init(10);
    qr_start_normal(gateway);

    // Data calls qr_clear_db after each read, so the second read also shows that clearing leaves
    // the stored result in place.
    EXPECT_EQ(Data(gateway), Utf8(kQrText));
    EXPECT_EQ(Data(gateway), Utf8(kQrText));
    EXPECT_EQ(WideData(gateway), kQrText);
    EXPECT_EQ(WideData(gateway), kQrText);
    std::string format;
    get_barcode_format(gateway, format);
    EXPECT_EQ(format, "QRCode");
    EXPECT_EQ(Format(gateway), "QRCode");

    Init(10);

    // Init leaves empty texts, unlike a scan that finds nothing, which leaves "Data: Error!!!". A
    // host can thus tell "not scanned yet" from "no code".
    EXPECT_EQ(Data(gateway), "");
    EXPECT_EQ(Format(gateway), "");
    EXPECT_EQ(WideData(gateway), L"");
    // Set to something else first, so the empty text below must come from the getter.
    format = "untouched";
    get_barcode_format(gateway, format);
    EXPECT_EQ(format, "");
}

} // namespace
