// The preview composition as the library does it, frame after frame in reused buffers,
// against the plain composition byte for byte; and the buffers' rule: a picture still held
// anywhere is never written into.
#include "ControllerTest.h"
#include "ReferenceOverlay.h"

#include "camera/CameraController.h"
#include "camera/GuideOverlay.h"
#include "camera/GuidePixels.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

namespace {

cv::Mat RandomPicture(cv::Size size, std::uint64_t seed) {
    cv::Mat picture(size, CV_8UC3);
    cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, 0, 256);
    return picture;
}

bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class Overlay : public ptest::ControllerTest {};

// ------------------------------------------------------------ byte for byte

struct PictureCase {
    int width;
    int height;
    bool mirror;
    bool strided; // a view into a wider picture, rows not contiguous
};

void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << " (rows of " << c.width * 3 << " bytes)" << (c.mirror ? " mirrored" : "")
        << (c.strided ? " strided" : "");
}

class OverlayPixels : public Overlay, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(OverlayPixels, EqualThePlainCompositionByteForByte) {
    const PictureCase& c = GetParam();
    camera->SetPreviewMirrorOnOff(c.mirror);
    const cv::Size size(c.width, c.height);
    // Three different pictures in a row, so a reused buffer must be rewritten in full.
    for (std::uint64_t frame = 0; frame < 3; ++frame) {
        const cv::Mat original = RandomPicture(size, 1000 * c.width + 10 * c.height + frame);
        cv::Mat input = original;
        if (c.strided) {
            cv::Mat wider = RandomPicture({c.width + 7, c.height + 2}, frame);
            input = wider(cv::Rect(3, 1, c.width, c.height));
            original.copyTo(input);
        }
        const cv::Mat expected = vtest::ReferenceOverlay(original.clone(), c.mirror);

        const cv::Mat composed = camera->AddGuideWindow(input);

        ASSERT_TRUE(SamePixels(composed, expected)) << "frame " << frame;
        if (c.mirror) {
            EXPECT_TRUE(SamePixels(input, original)) << "the camera's picture was drawn on";
        } else {
            EXPECT_EQ(composed.data, input.data);
        }
    }
}

// What the window's thread shows: the same picture, and the frame, which the reader may be
// reading at the time, left as it was, mirrored or not.
TEST_P(OverlayPixels, ComposedApartLeaveTheFrameAsItWas) {
    const PictureCase& c = GetParam();
    const cv::Size size(c.width, c.height);
    vindrel::GuideOverlay apart;
    for (std::uint64_t frame = 0; frame < 3; ++frame) {
        const cv::Mat original = RandomPicture(size, 7000 * c.width + 10 * c.height + frame);
        cv::Mat input = original.clone();
        if (c.strided) {
            cv::Mat wider = RandomPicture({c.width + 7, c.height + 2}, frame);
            input = wider(cv::Rect(3, 1, c.width, c.height));
            original.copyTo(input);
        }
        const cv::Mat expected = vtest::ReferenceOverlay(original.clone(), c.mirror);

        const cv::Mat composed = apart.ComposeApart(input, c.mirror);

        ASSERT_TRUE(SamePixels(composed, expected)) << "frame " << frame;
        EXPECT_TRUE(SamePixels(input, original)) << "the camera's picture was drawn on, frame " << frame;
        EXPECT_NE(composed.data, input.data);
    }
}

std::vector<PictureCase> PictureCases() {
    // Rows of 1500, 1503, 1515, 1551, 1920, 1929 and more bytes: multiples of 4 and 16 and not.
    const cv::Size sizes[] = {{500, 350}, {501, 351}, {505, 353},  {517, 363},  {640, 480},
                              {643, 481}, {800, 600}, {1281, 719}, {1920, 1080}};
    std::vector<PictureCase> cases;
    for (const cv::Size& size : sizes) {
        for (const bool mirror : {true, false}) {
            cases.push_back({size.width, size.height, mirror, false});
        }
    }
    cases.push_back({517, 363, true, true});
    cases.push_back({517, 363, false, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pictures, OverlayPixels, ::testing::ValuesIn(PictureCases()),
                         [](const ::testing::TestParamInfo<PictureCase>& named) {
                             const PictureCase& c = named.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    (c.mirror ? "_mirrored" : "_plain") + (c.strided ? "_strided" : "");
                         });

// The mirroring loop has a variant for the processor and one without its instructions;
// both against one byte at a time, for runs of every length around the block size.
TEST(OverlayRuns, MirroredRunsOfEveryLengthAgree) {
    for (const bool tint : {true, false}) {
        for (int count = 0; count <= 70; ++count) {
            const cv::Mat source = RandomPicture({count + 1, 1}, static_cast<std::uint64_t>(count));
            // One pixel and one byte in, so that no run starts at an aligned address; a
            // guard byte on either side of the target shows writes outside the run.
            const std::uint8_t* from = source.ptr() + 3;
            const std::size_t bytes = std::size_t{3} * static_cast<std::size_t>(count);
            std::vector<std::uint8_t> expected(bytes + 2, 0xA5);
            for (int j = 0; j < count; ++j) {
                for (int ch = 0; ch < 3; ++ch) {
                    const std::uint8_t byte = from[3 * (count - 1 - j) + ch];
                    expected[1 + std::size_t{3} * static_cast<std::size_t>(j) + static_cast<std::size_t>(ch)] =
                        tint ? vindrel::TintedByte(byte, ch) : byte;
                }
            }
            std::vector<std::uint8_t> fast(expected.size(), 0xA5);
            std::vector<std::uint8_t> generic(expected.size(), 0xA5);

            vindrel::MirrorRun(from, fast.data() + 1, count, tint);
            vindrel::MirrorRunGeneric(from, generic.data() + 1, count, tint);

            EXPECT_EQ(fast, expected) << count << " pixels, tint " << tint;
            EXPECT_EQ(generic, expected) << count << " pixels, tint " << tint;
        }
    }
}

TEST(OverlayRuns, TintedByteIsOpenCvsWeightedSumForEveryValue) {
    cv::Mat values(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v) {
        values.at<cv::Vec3b>(0, v) = cv::Vec3b::all(static_cast<uchar>(v));
    }
    cv::Mat expected;
    cv::addWeighted(cv::Mat(values.size(), CV_8UC3, cv::Scalar(255, 153, 51)), 0.2, values, 0.8, 0.0, expected);
    cv::Mat tinted = values.clone();

    vindrel::TintRun(tinted.ptr(), tinted.cols);

    EXPECT_TRUE(SamePixels(tinted, expected));
    for (int v = 0; v < 256; ++v) {
        for (int ch = 0; ch < 3; ++ch) {
            ASSERT_EQ(vindrel::TintedByte(static_cast<std::uint8_t>(v), ch), expected.at<cv::Vec3b>(0, v)[ch])
                << "value " << v << " channel " << ch;
        }
    }
}

// ------------------------------------------------------------ buffers

TEST_F(Overlay, MirroredFramesReuseOneBufferOnceReleased) {
    camera->SetPreviewMirrorOnOff(true);
    const cv::Mat picture = RandomPicture({640, 480}, 7);
    std::set<const uchar*> buffers;
    for (int frame = 0; frame < 20; ++frame) {
        buffers.insert(camera->AddGuideWindow(picture).data);
    }
    EXPECT_EQ(buffers.size(), 1u);
}

TEST_F(Overlay, HeldPicturesAreNeverWrittenInto) {
    camera->SetPreviewMirrorOnOff(true);
    const cv::Size size(640, 480);
    // More held at once than the overlay keeps buffers for.
    std::vector<cv::Mat> held;
    std::vector<cv::Mat> expected;
    for (std::uint64_t frame = 0; frame < 6; ++frame) {
        const cv::Mat picture = RandomPicture(size, 100 + frame);
        expected.push_back(vtest::ReferenceOverlay(picture.clone(), true));
        held.push_back(camera->AddGuideWindow(picture));
    }
    std::set<const uchar*> distinct;
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(SamePixels(held[i], expected[i])) << "picture " << i << " was overwritten";
        distinct.insert(held[i].data);
    }
    EXPECT_EQ(distinct.size(), held.size());

    // One let go: the next picture goes into it.
    const uchar* released = held[1].data;
    held[1].release();
    EXPECT_EQ(camera->AddGuideWindow(RandomPicture(size, 200)).data, released);
}

// As the display thread holds pictures: handed over, looked at later, let go there.
TEST_F(Overlay, PicturesHandedToAnotherThreadStayIntactUntilLetGo) {
    camera->SetPreviewMirrorOnOff(true);
    const cv::Mat pictures[] = {RandomPicture({640, 480}, 1), RandomPicture({640, 480}, 2)};
    const cv::Mat composed[] = {vtest::ReferenceOverlay(pictures[0].clone(), true),
                                vtest::ReferenceOverlay(pictures[1].clone(), true)};
    struct Handed {
        cv::Mat picture;
        int which;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Handed> queue;
    bool done = false;
    int damaged = 0;
    int seen = 0;
    std::thread display([&] {
        for (;;) {
            Handed next;
            {
                std::unique_lock<std::mutex> guard(mutex);
                ready.wait(guard, [&] { return done || !queue.empty(); });
                if (queue.empty()) {
                    return;
                }
                next = std::move(queue.front());
                queue.pop_front();
            }
            std::this_thread::yield();
            damaged += SamePixels(next.picture, composed[next.which]) ? 0 : 1;
            ++seen;
        }
    });
    for (int frame = 0; frame < 100; ++frame) {
        const int which = frame % 2;
        Handed handed{camera->AddGuideWindow(pictures[which]), which};
        {
            std::lock_guard<std::mutex> guard(mutex);
            queue.push_back(std::move(handed));
        }
        ready.notify_one();
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
    }
    ready.notify_one();
    display.join();
    EXPECT_EQ(seen, 100);
    EXPECT_EQ(damaged, 0);
}

} // namespace
