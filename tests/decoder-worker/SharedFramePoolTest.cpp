// Camera pictures live in a shared pool: buffers are reused once nobody holds them, and the
// decode worker reads them where they are instead of from a copy.
#include "PooledPicture.h"

#include "LogFolder.h"
#include "TestPictures.h"
#include "WebcamPicture.h"

#include "camera/CameraController.h"
#include "decoder/Decoder.h"
#include "isolation/DecodeWorker.h"
#include "virtual_webcam.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using ZXing::BarcodeFormat;

using wtest::InPool;
using wtest::Pooled;

// Under ThreadSanitizer the pool hands out fresh memory for every picture (it cannot follow
// OpenCV's reference counts), so reuse is only checked elsewhere.
#if defined(__SANITIZE_THREAD__)
constexpr bool kBuffersReused = false;
#else
constexpr bool kBuffersReused = true;
#endif

TEST(SharedFramePoolTest, FreedBufferIsReusedAndHeldOnesNeverShareMemory) {
    const cv::Mat picture = vtest::CodeFrame(BarcodeFormat::QRCode, L"pooled");
    const uchar* freed = nullptr;
    {
        const cv::Mat first = InPool(picture);
        ASSERT_TRUE(Pooled(first));
        freed = first.data;
    }
    const cv::Mat again = InPool(picture);
    if (kBuffersReused) {
        EXPECT_EQ(again.data, freed) << "a freed buffer of the same size was not reused";
    }

    std::vector<cv::Mat> held;
    std::set<const uchar*> starts;
    for (int i = 0; i < 8; ++i) {
        held.push_back(InPool(picture));
        starts.insert(held.back().data);
    }
    starts.insert(again.data);
    EXPECT_EQ(starts.size(), held.size() + 1) << "two held pictures share a buffer";
    for (const cv::Mat& one : held) {
        EXPECT_EQ(cv::norm(one, picture, cv::NORM_INF), 0.0);
    }
}

TEST(SharedFramePoolTest, BuffersBeyondWhatIsKeptComeBackUsable) {
    // More than the pool keeps backed once freed: the rest give their memory back and
    // must still serve as fresh buffers.
    const cv::Size big(3840, 2160);
    std::vector<cv::Mat> many;
    for (int i = 0; i < 12; ++i) {
        many.push_back(InPool(cv::Mat(big, CV_8UC3, cv::Scalar(i, i, i))));
    }
    many.clear();
    for (int i = 0; i < 12; ++i) {
        const cv::Mat filled = InPool(cv::Mat(big, CV_8UC3, cv::Scalar(200, 100, 50)));
        ASSERT_TRUE(Pooled(filled));
        EXPECT_EQ(cv::norm(filled, cv::Mat(big, CV_8UC3, cv::Scalar(200, 100, 50)), cv::NORM_INF), 0.0);
        many.push_back(filled);
    }
}

TEST(SharedFramePoolTest, PicturesOtherThanCameraFramesKeepOpenCVsAllocator) {
    unsigned char outside[16 * 16 * 3] = {};
    cv::Mat wrapped(16, 16, CV_8UC3, outside);
    EXPECT_FALSE(Pooled(wrapped));
    EXPECT_FALSE(Pooled(cv::Mat(16, 16, CV_8UC3)));
    EXPECT_FALSE(Pooled(cv::Mat())) << "an empty picture has no place";
}

TEST(SharedFramePoolTest, ForkedCopyOfTheHostAllocatesOutsideThePool) {
    const cv::Mat parents = InPool(vtest::BlankFrame());
    ASSERT_TRUE(Pooled(parents));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Pool memory is shared with the parent: a child writing there would change the
        // parent's pictures.
        const cv::Mat childs = InPool(vtest::BlankFrame());
        _exit(!Pooled(childs) && !childs.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Pooled(InPool(vtest::BlankFrame())));
}

struct PlacedCase {
    const char* name;
    cv::Mat (*picture)();
    bool inPlace; // read from the pool rather than copied
};

cv::Mat PooledBgr() {
    return InPool(vtest::CodeFrame(BarcodeFormat::QRCode, L"placed"));
}
cv::Mat PooledGray() {
    return InPool(vtest::ConvertFrame(vtest::CodeFrame(BarcodeFormat::QRCode, L"placed"), vtest::PixelLayout::Gray8));
}
cv::Mat PooledLarge() {
    return InPool(vtest::PlaceOn(vtest::RenderSymbol(BarcodeFormat::QRCode, L"placed", 4), {1920, 1080}));
}
cv::Mat Ordinary() {
    return vtest::CodeFrame(BarcodeFormat::QRCode, L"placed");
}

void PrintTo(const PlacedCase& tested, std::ostream* out) {
    *out << tested.name;
}

class PlacedFrameTest : public ::testing::TestWithParam<PlacedCase> {};

TEST_P(PlacedFrameTest, DecodesTheSameAndCopiesOnlyFramesOutsideThePool) {
    const PlacedCase& c = GetParam();
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    const cv::Mat picture = c.picture();
    const unsigned long copiesBefore = vindrel::DecodeWorkerCopiesForTesting();
    decoder.decode(picture);
    ASSERT_GT(vindrel::DecodeWorkerIdForTesting(), 0);
    EXPECT_TRUE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, L"placed");
    EXPECT_EQ(vindrel::DecodeWorkerCopiesForTesting() - copiesBefore, c.inPlace ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Frames, PlacedFrameTest,
                         ::testing::Values(PlacedCase{"PooledBgr", PooledBgr, true},
                                           PlacedCase{"PooledGray", PooledGray, true},
                                           PlacedCase{"PooledLarge", PooledLarge, true},
                                           PlacedCase{"Ordinary", Ordinary, false}),
                         [](const ::testing::TestParamInfo<PlacedCase>& tested) { return tested.param.name; });

TEST(SharedFramePoolTest, CameraReadsTakeTurnsInTwoBuffersAndReachTheWorkerUncopied) {
    vtest::LogFolder log;
    vwebcam::Reset();
    vwebcam::AddDevice(0);
    vtest::Serve(0, vtest::CodeFrame(BarcodeFormat::QRCode, L"from the camera"));
    CameraController camera(0, {}, *vindrel_media_table(VINDREL_MEDIA_ABI));
    camera.frameAllocator = vindrel::SharedFrameAllocator();
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    decoder.decode(vtest::BlankFrame()); // the worker's start is not what is measured
    const unsigned long copiesBefore = vindrel::DecodeWorkerCopiesForTesting();

    std::set<const uchar*> buffers;
    cv::Mat picture;
    for (int i = 0; i < 20; ++i) {
        camera.RequestCapture(picture);
        ASSERT_TRUE(Pooled(picture));
        buffers.insert(picture.data);
        decoder.decode(picture);
        ASSERT_EQ(decoder.barcodeData, L"from the camera");
    }
    EXPECT_EQ(vindrel::DecodeWorkerCopiesForTesting(), copiesBefore);
    // The loop's picture holds the last frame while the next is read, so two buffers.
    if (kBuffersReused) {
        EXPECT_EQ(buffers.size(), 2u);
    }

    // A picture kept by someone else is never read into again.
    const cv::Mat kept = picture;
    const cv::Mat keptCopy = kept.clone();
    vtest::Serve(0, vtest::BlankFrame());
    for (int i = 0; i < 5; ++i) {
        camera.RequestCapture(picture);
        EXPECT_NE(picture.data, kept.data);
    }
    EXPECT_EQ(cv::norm(kept, keptCopy, cv::NORM_INF), 0.0);
    vwebcam::Reset();
}

} // namespace
