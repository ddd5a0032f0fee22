// qr_set_frame_callback: every frame of a scan, as the preview shows it, on the scan's thread.
#include "ReferenceOverlay.h"
#include "ScanRig.h"

#include <cstdlib>

namespace ctest {
namespace {

// What the callback saw: the first pictures, copied, and on which threads.
class FrameRecorder {
public:
    // Static, so it can be passed as a plain function pointer, with the recorder travelling in
    // `user`.
    static void Record(const unsigned char* bgr, int width, int height, int stride, void* user) {
        auto* self = static_cast<FrameRecorder*>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        // Only three pictures are kept, but every call adds a thread id, so the length of
        // `threads` is the number of frames seen.
        if (self->pictures.size() < 3) {
            // This header only points at the callback's buffer and follows its stride; the clone
            // below is what makes the picture last beyond the call. The const_cast is there for
            // the constructor, and nothing writes through the view.
            const cv::Mat view(height, width, CV_8UC3, const_cast<unsigned char*>(bgr), static_cast<size_t>(stride));
            self->pictures.push_back(view.clone());
        }
        self->threads.push_back(std::this_thread::get_id());
        self->changed.notify_all();
    }
    bool WaitFor(size_t count, std::chrono::duration<double> limit) {
        std::unique_lock<std::mutex> guard(mutex);
        // Counts thread ids and not pictures, which stop at three: a wait for five pictures would
        // always time out.
        return changed.wait_for(guard, limit, [&] { return threads.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    // The tests read this and `threads` without the lock, which holds only because they do so once
    // the scan has ended.
    std::vector<cv::Mat> pictures;
    std::vector<std::thread::id> threads;
};

void RecordReportThread(char*, char*, void* user) {
    *static_cast<std::thread::id*>(user) = std::this_thread::get_id();
}

using FrameCallback = ContinuousScan;

TEST_F(FrameCallback, EveryFrameAsThePreviewShowsItWithoutAWindow) {
    // The code lies outside the guide window: tinted in the preview picture, but the
    // decoder must still get the camera's own.
    const cv::Mat camera =
        vtest::PlaceAt(vtest::RenderSymbol(ZXing::BarcodeFormat::QRCode, TextA(), 3), cv::Point(515, 5));
    Show(0, camera);
    for (const bool mirror : {true, false}) {
        SCOPED_TRACE(mirror ? "mirrored" : "not mirrored");
        // Each round needs its own Init because the stop of the round before left the gateway
        // stopped. The interval is set after it, since Init resets that.
        qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
        qr_set_preview_mirror(gateway, mirror);
        qr_set_scan_interval(gateway, 0);
        FrameRecorder frames;
        std::thread::id reportThread;
        qr_set_frame_callback(gateway, FrameRecorder::Record, &frames);
        // Registered anew in each round, as a stop releases this callback.
        qr_set_continous_mode_callback(gateway, RecordReportThread, &reportThread);
        Recorder unused;
        auto scan = Start(unused);
        ASSERT_TRUE(frames.WaitFor(5, kSettle));
        ASSERT_GE(scan->Stop(), 0);
        const cv::Mat expected = vtest::ReferenceOverlay(camera.clone(), mirror);
        for (const cv::Mat& picture : frames.pictures) {
            // NORM_INF is the largest difference of any channel value, so 0.0 demands identical
            // pictures.
            EXPECT_EQ(cv::norm(picture, expected, cv::NORM_INF), 0.0);
        }
        for (const std::thread::id& thread : frames.threads) {
            // Also fails if no report came, because a default thread id equals that of no running
            // thread.
            EXPECT_EQ(thread, reportThread);
        }
        std::wstring data;
        get_barcode_data(gateway, data);
        EXPECT_EQ(data, TextA()); // decoded from the untinted picture
    }
}

// Three normal scans in turn: a picture too small for the guide window gives no callback, a
// full-sized one gives at least one, and none come after removal.
TEST_F(FrameCallback, NormalScansToo_SmallPicturesAndRemoval) {
    Show(0, vtest::BlankFrame(cv::Size(320, 240)));           // too small for the guide window
    qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0); // a stream keeps its size
    FrameRecorder frames;
    qr_set_frame_callback(nullptr, FrameRecorder::Record, &frames); // does nothing
    qr_set_frame_callback(gateway, FrameRecorder::Record, &frames);
    qr_set_timeout(gateway, 1);
    qr_start_normal(gateway);
    EXPECT_TRUE(frames.threads.empty());
    Show(0, CodeA());
    // Opens the stream anew; the one opened above would stay at 320x240.
    qr_gateway_init(gateway, 1, false, false, 0, 0, 0, 0, 0);
    qr_start_normal(gateway);
    EXPECT_GE(frames.threads.size(), 1u);
    qr_set_frame_callback(gateway, nullptr, nullptr);
    const size_t before = frames.threads.size();
    qr_start_normal(gateway);
    EXPECT_EQ(frames.threads.size(), before);
}

TEST_F(FrameCallback, WithTheWindowOnTheCallbackGetsWhatTheWindowShows) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "SKIPPED LOUDLY: no X display (run under xvfb-run) for the preview window";
    }
    Show(0, CodeA());
    qr_gateway_init(gateway, 0, false, true, 100, 100, 640, 480, 0);
    qr_set_scan_interval(gateway, 0);
    FrameRecorder frames;
    qr_set_frame_callback(gateway, FrameRecorder::Record, &frames);
    Recorder unused;
    auto scan = Start(unused);
    ASSERT_TRUE(frames.WaitFor(5, kSettle));
    ASSERT_GE(scan->Stop(), 0);
    // The test sets no mirroring, so the mirrored picture expected here is the default.
    const cv::Mat expected = vtest::ReferenceOverlay(CodeA(), true);
    for (const cv::Mat& picture : frames.pictures) {
        EXPECT_EQ(cv::norm(picture, expected, cv::NORM_INF), 0.0);
    }
}

} // namespace
} // namespace ctest
