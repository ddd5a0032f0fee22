// The exports that never throw, through the real library: each case's status, the
// calling thread's error text, and the whole result text copied out.
#include "HostSide.h"
#include "StderrCapture.h"
#include "TestPictures.h"
#include "WebcamPicture.h"

#include <vindrel/vindrel.h>

#include <virtual_webcam.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using vtest::Gateway;

// Copied into a std::string at once, so a later call on this thread cannot change a text already
// taken for comparison.
std::string LastError() {
    return qr_last_error_utf8();
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// GoogleTest builds a new fixture for each test, so files written to folder by one test are never
// seen by another.
class StatusExports : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, which is why this is a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vindrel-status-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    // Camera 0 showing `picture`, opened by a fresh gateway.
    void Open(Gateway& g, const cv::Mat& picture, int timeout = 5) {
        // The device and its picture have to be there before the init below, because that is the
        // call that opens camera 0.
        vwebcam::AddDevice(0);
        vtest::Serve(0, picture);
        ASSERT_EQ(qr_gateway_try_init(g.handle, timeout, false, false, 0, 0, 0, 0, 0), 0);
        // A successful init also wipes the text of an earlier failure; one test calls Open right
        // after three refused calls.
        EXPECT_EQ(LastError(), "");
    }

    std::string folder;
};

TEST_F(StatusExports, NullHandleIsMinusOneWithAText) {
    // The "x" is a marker: a copy refused for its null handle must leave the host's buffer as it
    // was.
    char buffer[8] = "x";
    // A braced list is evaluated left to right, so the text checked after the loop is the one left
    // by qr_gateway_try_init, the last call.
    const int results[] = {qr_try_start_normal(nullptr), qr_try_start_continous(nullptr),
                           qr_try_get_current_preview(nullptr, "/tmp/never.png"),
                           qr_gateway_try_init(nullptr, 1, false, false, 0, 0, 0, 0, 0)};
    for (const int result : results) {
        EXPECT_EQ(result, -1);
    }
    EXPECT_EQ(LastError(), "NULL gateway handle");
    EXPECT_EQ(qr_copy_barcode_data_utf8(nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(qr_copy_barcode_format(nullptr, buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "x");
}

TEST_F(StatusExports, WithoutACameraNothingRunsAndTheResultStays) {
    Gateway g;
    // The snapshot is wrapped in a lambda that supplies the path, giving all three calls the same
    // one-argument shape.
    const struct {
        const char* what;
        int (*call)(void*);
    } cases[] = {
        {"normal", qr_try_start_normal},
        {"continuous", qr_try_start_continous},
        {"snapshot", [](void* h) { return qr_try_get_current_preview(h, "/tmp/vindrel-status-never.png"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(g.handle), 1);
        EXPECT_TRUE(Contains(LastError(), "no camera")) << LastError();
    }

    // After a scan, qr_stop releases the camera: the next start has none again.
    Open(g, vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"kept"));
    ASSERT_EQ(qr_try_start_normal(g.handle), 0);
    qr_stop(g.handle);
    // The start is refused with 1, yet the copy below still gives the four bytes of "kept": a
    // refused start does not clear the last result.
    EXPECT_EQ(qr_try_start_normal(g.handle), 1);
    char text[16];
    EXPECT_EQ(qr_copy_barcode_data_utf8(g.handle, text, sizeof text), 4);
    EXPECT_STREQ(text, "kept");
    EXPECT_FALSE(std::ifstream("/tmp/vindrel-status-never.png").good());
}

TEST_F(StatusExports, CameraThatCannotBeOpenedSaysWhy) {
    vwebcam::AddDevice(0);
    Gateway g;
    vtest::StderrCapture stderrCapture;
    EXPECT_EQ(qr_gateway_try_init(g.handle, 5, false, false, 0, 0, 0, 0, 7), 1);
    stderrCapture.Finish();
    EXPECT_EQ(LastError(), "camera 7 cannot be opened (/dev/video7: No such file or directory)");
    // The failed init leaves the gateway usable: the same handle opens camera 0 and the error text
    // goes back to empty.
    EXPECT_EQ(qr_gateway_try_init(g.handle, 5, false, false, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(LastError(), "");
}

TEST_F(StatusExports, ResultTextIsCopiedWholeNulIncluded) {
    // The explicit counts take in the inner NUL and the literal's own closing one: 3 + 1 + 6 + 1 +
    // 1 + 1 = 13 wide characters. In UTF-8 the last letter needs two bytes, which makes 14.
    // Without a count the string would end at "nul".
    const std::wstring code(L"nul\0inside \u00e9", 13);
    const std::string utf8("nul\0inside \xc3\xa9", 14);
    Gateway g;
    Open(g, vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, code));
    ASSERT_EQ(qr_try_start_normal(g.handle), 0);
    EXPECT_EQ(LastError(), "");

    char whole[32];
    ASSERT_EQ(qr_copy_barcode_data_utf8(g.handle, whole, sizeof whole), 14);
    EXPECT_EQ(std::string(whole, 14), utf8);
    EXPECT_EQ(whole[14], '\0');
    // The capacity includes the closing 0 byte: 4 leaves room for "nul", 1 for nothing but the 0,
    // and 15 is the least that holds all 14 bytes.
    struct Case {
        int capacity;
        std::string written; // what the buffer holds afterwards, up to its 0 byte
    } cases[] = {{4, "nul"}, {1, ""}, {15, utf8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        char buffer[32];
        // Filled with a visible character so that a byte written past the capacity shows up.
        std::fill(std::begin(buffer), std::end(buffer), '#');
        // The return value is the full length even when the text was cut, so a host can tell that
        // 4 was too small and how much it needs.
        EXPECT_EQ(qr_copy_barcode_data_utf8(g.handle, buffer, c.capacity), 14);
        EXPECT_EQ(std::string(buffer, c.written.size()), c.written);
        EXPECT_EQ(buffer[c.written.size()], '\0');
        EXPECT_EQ(buffer[c.capacity], '#'); // nothing beyond the capacity
    }
    // A null buffer with capacity 0 just asks for the length.
    EXPECT_EQ(qr_copy_barcode_data_utf8(g.handle, nullptr, 0), 14);
    EXPECT_EQ(qr_copy_barcode_data_utf8(g.handle, whole, 0), 14);
    char format[8];
    EXPECT_EQ(qr_copy_barcode_format(g.handle, format, sizeof format), 6);
    EXPECT_STREQ(format, "QRCode");
    // The older export still stops at the NUL.
    EXPECT_EQ(vtest::TakeText(g.handle, qr_get_barcode_data_utf8(g.handle), 1), "nul");
}

// A normal scan's raw payload and corners, then a scan without a code clears both.
TEST_F(StatusExports, ResultBytesAndCornersAreCopiedAndClearedWithoutACode) {
    Gateway g;
    Open(g, vtest::BinaryCodeFrame(vtest::BinaryPayload()));
    ASSERT_EQ(qr_try_start_normal(g.handle), 0);
    unsigned char bytes[8] = {};
    ASSERT_EQ(qr_copy_barcode_bytes(g.handle, bytes, sizeof bytes), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 3), vtest::BinaryPayload());
    // The array began zeroed, so this shows that nothing but zero was written after the three
    // payload bytes.
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(qr_copy_barcode_bytes(g.handle, nullptr, 0), 3);
    int corners[8] = {};
    ASSERT_EQ(qr_copy_barcode_corners(g.handle, corners), 0);
    // A 640x480 picture with the symbol in its middle, corners clockwise from top-left.
    EXPECT_GT(corners[0], 200);
    // The corners are x, y pairs: 0 and 1 top-left, 2 and 3 top-right, 4 and 5 bottom-right, 6 and
    // 7 bottom-left. With the limits 200 and 440 the symbol must lie within 120 pixels of the
    // middle column, 320.
    EXPECT_LT(corners[0], corners[2]);
    EXPECT_LT(corners[1], corners[5]);
    EXPECT_LT(corners[4], 440);

    vtest::Serve(0, vtest::BlankFrame());
    // Open set a timeout of five seconds; 0 spares the test waiting for a code that will not come.
    qr_set_timeout(g.handle, 0);
    ASSERT_EQ(qr_try_start_normal(g.handle), 0);
    EXPECT_EQ(qr_copy_barcode_bytes(g.handle, bytes, sizeof bytes), 0);
    ASSERT_EQ(qr_copy_barcode_corners(g.handle, corners), 0);
    // The array still held the first scan's corners, so the zeros must have been written by the
    // copy itself.
    EXPECT_EQ(std::count(std::begin(corners), std::end(corners), 0), 8);

    EXPECT_EQ(qr_copy_barcode_bytes(nullptr, bytes, sizeof bytes), -1);
    EXPECT_EQ(qr_copy_barcode_corners(nullptr, corners), -1);
    EXPECT_EQ(qr_copy_barcode_corners(g.handle, nullptr), -1);
}

TEST_F(StatusExports, NormalScanWithoutACodeIsDone) {
    Gateway g;
    Open(g, vtest::BlankFrame(), 0);
    // Status 0 says that the scan ran to its end, not that it found a code; the format text below
    // is what tells the two apart.
    EXPECT_EQ(qr_try_start_normal(g.handle), 0);
    EXPECT_EQ(LastError(), "");
    char format[32];
    EXPECT_EQ(qr_copy_barcode_format(g.handle, format, sizeof format), 16);
    EXPECT_STREQ(format, "Format: Error!!!");
}

TEST_F(StatusExports, NormalScanThatLosesItsCameraIsNoCamera) {
    Gateway g;
    Open(g, vtest::BlankFrame(), 3);
    // Removed only after Open succeeded, so the scan starts with a camera and loses it. The status
    // is the same 1 as for a camera never opened; the error text tells them apart.
    vwebcam::RemoveDevice(0);
    vtest::StderrCapture stderrCapture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qr_try_start_normal(g.handle), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    stderrCapture.Finish();
    EXPECT_TRUE(Contains(LastError(), "camera is gone")) << LastError();
    char format[32];
    qr_copy_barcode_format(g.handle, format, sizeof format);
    EXPECT_STREQ(format, "Format: Error!!! No camera");
}

TEST_F(StatusExports, SnapshotSaysWhetherTheFileWasWritten) {
    Gateway g;
    Open(g, vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"snap"));
    // A std::string cannot hold a null pointer, hence the nullPath flag. The UTF-8 name is split
    // before its "e" because that letter is a hex digit and would be read as part of the \x9f
    // escape.
    struct Case {
        const char* what;
        std::string path;
        bool nullPath;
        int result;
        std::string text; // a part of the error text; empty: the text is ""
    } cases[] = {
        {"PNG", folder + "/snap.png", false, 0, ""},
        {"UTF-8 name",
         folder + "/Gr\xc3\xbc\xc3\x9f"
                  "e \xe6\x9d\xb1\xe4\xba\xac.png",
         false, 0, ""},
        {"UTF-8 name, missing folder", folder + "/\xe6\x9d\xb1/snap.png", false, 4,
         "not written to " + folder + "/\xe6\x9d\xb1/snap.png"},
        {"JPEG", folder + "/snap.jpg", false, 0, ""},
        {"missing folder", folder + "/missing/snap.png", false, 4, "not written to " + folder + "/missing/snap.png"},
        {"unknown extension", folder + "/snap.xyz", false, 4, "could not find a writer"},
        {"no extension", folder + "/snap", false, 4, "not written to " + folder + "/snap"},
        {"empty path", "", false, 4, "no path given"},
        {"null path", "", true, 4, "no path given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qr_try_get_current_preview(g.handle, c.nullPath ? nullptr : c.path.c_str()), c.result);
        if (c.text.empty()) {
            EXPECT_EQ(LastError(), "");
            // Opened at its end, the stream's position is the file's size; a file that cannot be
            // opened gives -1 and fails as well.
            EXPECT_GT(std::ifstream(c.path, std::ios::binary | std::ios::ate).tellg(), 100);
        } else {
            EXPECT_TRUE(Contains(LastError(), c.text)) << LastError();
        }
    }
}

TEST_F(StatusExports, SnapshotToAWidePathWritesTheFileNamed) {
    Gateway g;
    Open(g, vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"snap"));
    // Widening byte by byte is correct only because the folder's name is plain ASCII.
    const std::wstring wideFolder(folder.begin(), folder.end());
    EXPECT_EQ(qr_try_get_current_preview_w(g.handle, (wideFolder + L"/Gr\u00fc\u00dfe \U0001F600.png").c_str()), 0);
    EXPECT_EQ(LastError(), "");
    EXPECT_GT(std::ifstream(folder + "/Gr\xc3\xbc\xc3\x9f"
                                     "e \xf0\x9f\x98\x80.png",
                            std::ios::binary | std::ios::ate)
                  .tellg(),
              100);
    EXPECT_EQ(qr_try_get_current_preview_w(g.handle, (wideFolder + L"/\u6771/snap.png").c_str()), 4);
    // The wide path comes back as UTF-8 in the error text.
    EXPECT_EQ(LastError(), "the snapshot was not written to " + folder + "/\xe6\x9d\xb1/snap.png");
    EXPECT_EQ(qr_try_get_current_preview_w(g.handle, L""), 4);
    EXPECT_EQ(qr_try_get_current_preview_w(g.handle, nullptr), 4);
    EXPECT_TRUE(Contains(LastError(), "no path given")) << LastError();
}

TEST_F(StatusExports, SecondScanOnTheGatewayIsRefusedAndTheFirstEndsDone) {
    Gateway g;
    Open(g, vtest::BlankFrame());
    vwebcam::SetFramePeriod(0, 33ms);
    // Start values that differ from the expected 0 and "", so a thread that stored nothing would
    // fail the checks.
    int continuous = -2;
    std::string continuousText = "unset";
    std::thread scan([&] {
        continuous = qr_try_start_continous(g.handle);
        continuousText = LastError();
    });
    // Waits up to 500 * 10 ms = 5 s for the third frame, so that the scan is surely running before
    // the second start is tried.
    for (int i = 0; i < 500 && vwebcam::GetStats(0).framesServed < 3; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(qr_try_start_normal(g.handle), 2);
    EXPECT_TRUE(Contains(LastError(), "already running")) << LastError();
    EXPECT_EQ(qr_try_start_continous(g.handle), 2);
    const auto start = std::chrono::steady_clock::now();
    qr_stop(g.handle);
    // The join must come before continuous and continuousText are read, since the other thread
    // writes them.
    scan.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(continuous, 0);
    EXPECT_EQ(continuousText, "");
    EXPECT_TRUE(Contains(LastError(), "already running")) << "another thread's success changed this thread's text";
}

TEST_F(StatusExports, LongErrorTextIsCutAtACharacter) {
    Gateway g;
    Open(g, vtest::BlankFrame());
    // Two-byte characters placed so that the 1023rd byte is the first half of one.
    std::string path = folder + "/missing/";
    // The message's opening is 32 bytes and the path so far 26 + 9 = 35, so 1023 - 67 = 956 is
    // even and the cut would fall between characters. The added "x" makes it 955: 477 whole
    // characters and the first half of the next.
    if ((1023 - std::string("the snapshot was not written to ").size() - path.size()) % 2 == 0) {
        path += "x";
    }
    while (path.size() < 1100) {
        path += "\xc3\xa9";
    }
    path += ".png";
    EXPECT_EQ(qr_try_get_current_preview(g.handle, path.c_str()), 4);
    const std::string text = LastError();
    EXPECT_EQ(text.size(), 1022u); // the split character dropped whole
    EXPECT_EQ(text.rfind("the snapshot was not written to " + folder, 0), 0u);
    // 0xa9 is the second byte of the repeated character; a bad cut would end on its first, 0xc3.
    EXPECT_EQ(static_cast<unsigned char>(text.back()), 0xa9); // ends on a whole character
}

// A preview scan without a reachable display: a status, never an abort.
void ExpectNoDisplay() {
    Gateway g;
    vwebcam::AddDevice(0);
    vtest::Serve(0, vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"later"));
    // Asking for the preview does not fail here; the missing display is reported only when a scan
    // starts.
    ASSERT_EQ(qr_gateway_try_init(g.handle, 2, false, true, 10, 10, 320, 240, 0), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qr_try_start_normal(g.handle), 3);
    EXPECT_EQ(LastError(), "no display can be reached: the preview window cannot be shown");
    EXPECT_EQ(qr_try_start_continous(g.handle), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Still usable, without the preview.
    ASSERT_EQ(qr_gateway_try_init(g.handle, 5, false, false, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(qr_try_start_normal(g.handle), 0);
    char text[8];
    qr_copy_barcode_data_utf8(g.handle, text, sizeof text);
    EXPECT_STREQ(text, "later");
}

TEST_F(StatusExports, PreviewWithoutDisplayIsThree) {
    // QT_QPA_PLATFORM goes too, since it can select a Qt platform that needs no display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    ExpectNoDisplay();
}

TEST_F(StatusExports, PreviewWithAnUnreachableDisplayIsThree) {
    // Here a display is named but none is expected to answer, so finding the variable set is not
    // enough to pass.
    setenv("DISPLAY", ":4711", 1);
    unsetenv("QT_QPA_PLATFORM");
    ExpectNoDisplay();
}

} // namespace
