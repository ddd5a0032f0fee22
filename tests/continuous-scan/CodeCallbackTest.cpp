// qr_set_code_callback: a continuous scan's reports per gateway, with the code's corners.
#include "ScanRig.h"

#include <array>

namespace ctest {
namespace {

// Owned copies of what one callback call was shown, so that the test can judge them on its own
// thread after the call has returned.
struct CodeReport {
    std::string text;
    std::string format;
    std::array<int, 8> corners{};
    int bytesLength = -2; // qr_code_bytes during the call
    std::string bytes;
};

// Passes reports from scan threads to the test thread. The mutex guards the list, and the
// condition variable wakes a waiting test at each new report.
class CodeRecorder {
public:
    void Add(CodeReport report) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            reports.push_back(std::move(report));
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        changed.notify_all();
    }
    std::vector<CodeReport> Reports() const {
        std::lock_guard<std::mutex> guard(mutex);
        // Returns a copy made under the lock, so callers can loop over it while a scan is still
        // adding.
        return reports;
    }
    // The first report `wanted` accepts, waiting up to `limit`; false when none came.
    template <typename Wanted> bool WaitFor(Wanted wanted, std::chrono::duration<double> limit, CodeReport& found) {
        std::unique_lock<std::mutex> guard(mutex);
        // The predicate runs with the mutex held and once before any waiting, so a report that is
        // already there counts. It searches from the oldest and writes found only on a match.
        return changed.wait_for(guard, limit, [&] {
            for (const CodeReport& report : reports) {
                if (wanted(report)) {
                    found = report;
                    return true;
                }
            }
            return false;
        });
    }

private:
    // Mutable, so that the const Reports can lock it.
    mutable std::mutex mutex;
    std::condition_variable changed;
    // Nothing is ever removed, so a second wait could be met by an old report. Tests that wait
    // twice on one recorder look for something different the second time.
    std::vector<CodeReport> reports;
};

void RecordCode(const qr_code* code, void* user) {
    CodeReport report;
    // Copied by the stated length, not up to a terminator, so a zero byte within the text would
    // not cut it short.
    report.text.assign(code->text, static_cast<std::size_t>(code->text_length));
    report.format = code->format;
    std::copy(code->corners, code->corners + 8, report.corners.begin());
    const unsigned char* bytes = nullptr;
    report.bytesLength = qr_code_bytes(code, &bytes);
    // The length is checked first, so the pointer is not used when there are no bytes.
    if (report.bytesLength > 0) {
        report.bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(report.bytesLength));
    }
    static_cast<CodeRecorder*>(user)->Add(std::move(report));
}

// Where RecordUnowned records: it is registered with a NULL user.
CodeRecorder* unowned = nullptr;

void RecordUnowned(const qr_code* code, void* user) {
    // Records only if the null user arrives unchanged; another value would leave the recorder
    // empty and make the test's wait run out.
    if (user == nullptr && unowned != nullptr) {
        RecordCode(code, unowned);
    }
}

auto HasText(const std::string& text) {
    // Captures the text by value, because callers pass a temporary that is gone before later uses
    // of the predicate.
    return [text](const CodeReport& report) { return report.text == text; };
}

std::string Utf8Of(const std::wstring& text) {
    return vtest::Utf8(text);
}

using CodeCallback = ContinuousScan;

// Waits for the format rather than a text, then compares the raw bytes and their length, which do
// not depend on how the payload reads as text.
TEST_F(CodeCallback, ReportsCarryABinaryPayloadByteForByte) {
    Show(0, vtest::BinaryCodeFrame(vtest::BinaryPayload()));
    CodeRecorder codes;
    Recorder classic;
    qr_set_code_callback(gateway, RecordCode, &codes);
    auto scan = Start(classic);
    CodeReport found;
    ASSERT_TRUE(codes.WaitFor([](const CodeReport& r) { return r.format == "QRCode"; }, kSettle, found));
    EXPECT_EQ(found.bytesLength, 3);
    EXPECT_EQ(found.bytes, vtest::BinaryPayload());
    ASSERT_GE(scan->Stop(), 0);
}

// One scan sees first a code at a known place and then a blank picture, with both kinds of
// callback registered on the gateway. The first part checks the corners, the second that a report
// without a code carries none left over from the one before.
TEST_F(CodeCallback, ReportsCarryTheCodesPlaceAndNoCodeReportsCarryZeros) {
    const cv::Mat symbol = vtest::RenderSymbol(ZXing::BarcodeFormat::QRCode, TextA(), 4);
    const cv::Point topLeft(150, 120);
    Show(0, vtest::PlaceAt(symbol, topLeft));
    CodeRecorder codes;
    Recorder classic;
    qr_set_code_callback(gateway, RecordCode, &codes);
    qr_set_continous_mode_callback(gateway, RecordC<'c'>, &classic);
    qr_set_scan_interval(gateway, 1);
    auto scan = Start(classic);
    CodeReport found;
    ASSERT_TRUE(codes.WaitFor(HasText(Utf8Of(TextA())), kSettle, found));
    EXPECT_EQ(found.format, "QRCode");
    // The symbol's rectangle grown by 4 pixels on each side: from the top-left point (150, 120) it
    // starts at (146, 116). Corners are x, y pairs, so i steps by 2.
    const cv::Rect where(topLeft.x - 4, topLeft.y - 4, symbol.cols + 8, symbol.rows + 8);
    for (int i = 0; i < 8; i += 2) {
        EXPECT_TRUE(where.contains(cv::Point(found.corners[i], found.corners[i + 1])))
            << "corner " << i / 2 << " at " << found.corners[i] << "," << found.corners[i + 1];
    }
    // Top-left, top-right, bottom-right, bottom-left of the upright symbol, in that order.
    const int middleX = symbol.cols / 2 + topLeft.x;
    const int middleY = symbol.rows / 2 + topLeft.y;
    // The rectangle check would accept the corners in any order; comparing each with the symbol's
    // middle pins the order down.
    EXPECT_TRUE(found.corners[0] < middleX && found.corners[1] < middleY) << "top-left";
    EXPECT_TRUE(found.corners[2] > middleX && found.corners[3] < middleY) << "top-right";
    EXPECT_TRUE(found.corners[4] > middleX && found.corners[5] > middleY) << "bottom-right";
    EXPECT_TRUE(found.corners[6] < middleX && found.corners[7] > middleY) << "bottom-left";
    Show(0, vtest::BlankFrame());
    CodeReport none;
    // Rfind from position 0 tests only the start of the format. A longer format would end the wait
    // too and then fail the exact comparison below, which shows the text instead of a timeout.
    ASSERT_TRUE(codes.WaitFor([](const CodeReport& r) { return r.format.rfind("Error!!!", 0) == 0; }, kSettle, none));
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(none.format, "Error!!!");
    EXPECT_EQ(none.corners, (std::array<int, 8>{}));
    EXPECT_EQ(none.bytesLength, 0);
    // Stopped before the two counts are compared, or a report could arrive between reading one and
    // the other.
    ASSERT_GE(scan->Stop(), 0);
    // The process-wide callback got the same reports as well.
    EXPECT_EQ(classic.Count(), codes.Reports().size());
}

TEST_F(CodeCallback, TwoGatewaysScanningAtOnceEachGetTheirOwn) {
    // The second gateway opens camera 1, so the device must be there before its init.
    AddCamera(1);
    Show(0, CodeA());
    Show(1, CodeB());
    void* second = qr_create_gateway();
    ASSERT_NE(second, nullptr);
    qr_gateway_init(second, 0, false, false, 0, 0, 0, 0, 1);
    CodeRecorder first;
    CodeRecorder other;
    qr_set_code_callback(gateway, RecordCode, &first);
    qr_set_code_callback(second, RecordCode, &other);
    // Interval 0 on both gateways brings many reports, and so many chances for a mix-up to show.
    qr_set_scan_interval(gateway, 0);
    qr_set_scan_interval(second, 0);
    Recorder unused;
    {
        auto scanA = Start(unused);
        ScanThread scanB(second);
        CodeReport found;
        ASSERT_TRUE(first.WaitFor(HasText(Utf8Of(TextA())), kSettle, found));
        ASSERT_TRUE(other.WaitFor(HasText(Utf8Of(TextB())), kSettle, found));
        EXPECT_GE(scanB.Stop(), 0);
        EXPECT_GE(scanA->Stop(), 0);
    }
    // Tests for the other gateway's text instead of demanding its own, so a report without a code
    // would not fail the test.
    for (const CodeReport& report : first.Reports()) {
        EXPECT_NE(report.text, Utf8Of(TextB()));
    }
    for (const CodeReport& report : other.Reports()) {
        EXPECT_NE(report.text, Utf8Of(TextA()));
    }
    qr_destroy_gateway(second);
}

// Three scans on one gateway: the first registers the callback, the second runs after Stop without
// registering again, and the third follows its removal with a null callback.
TEST_F(CodeCallback, KeptAcrossStopAndRemovedByNull) {
    Show(0, CodeA());
    CodeRecorder codes;
    qr_set_code_callback(nullptr, RecordCode, &codes); // does nothing
    // A NULL user is allowed, and reaches the callback as it is.
    unowned = &codes;
    qr_set_code_callback(gateway, RecordUnowned, nullptr);
    Recorder unused;
    {
        auto scan = Start(unused);
        CodeReport found;
        ASSERT_TRUE(codes.WaitFor(HasText(Utf8Of(TextA())), kSettle, found));
        ASSERT_GE(scan->Stop(), 0);
    }
    // Stop released the camera, not this registration.
    qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
    Show(0, CodeB());
    {
        auto scan = Start(unused);
        CodeReport found;
        ASSERT_TRUE(codes.WaitFor(HasText(Utf8Of(TextB())), kSettle, found));
        ASSERT_GE(scan->Stop(), 0);
    }
    qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
    qr_set_code_callback(gateway, nullptr, nullptr);
    qr_set_scan_interval(gateway, 0);
    // Taken after the removal and before the last scan, so any later report to the removed
    // callback would change the count.
    const size_t before = codes.Reports().size();
    Recorder classic;
    qr_set_continous_mode_callback(gateway, RecordC<'c'>, &classic);
    {
        auto scan = Start(classic);
        // Three classic reports prove that this scan was reporting, so an unchanged count means
        // the removal worked.
        ASSERT_TRUE(classic.WaitFor(3, kSettle));
        ASSERT_GE(scan->Stop(), 0);
    }
    EXPECT_EQ(codes.Reports().size(), before);
    // The recorder is local to this test, so the global pointer must not keep its address.
    unowned = nullptr;
}

} // namespace
} // namespace ctest
