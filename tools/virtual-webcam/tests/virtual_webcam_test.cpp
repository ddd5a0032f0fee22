/*
 * Drives the virtual camera the way its clients do: through OpenCV, through raw open, ioctl and
 * read calls, from a forked child, and from a separate probe program run with the preload library.
 * The in-process tests start from a reset library with device 0 added, set pictures or behaviour
 * through the vwebcam functions, then compare what a capture receives with what was served or with
 * the device's counters. The preload tests configure a child process through its environment and
 * judge its printed output. OpenCV may take pictures for itself while opening or on its first
 * read, so tests of a sequence work out or accept the starting picture.
 */
#include "WebcamTest.h"
#include "virtual_webcam.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// OpenCV's image codecs initialise GDAL, whose own lock order trips ThreadSanitizer in any program.
extern "C" const char* __tsan_default_suppressions() {
    // ThreadSanitizer's runtime looks this function up by name; the entry silences deadlock
    // reports that involve libgdal.so and leaves other reports alone.
    return "deadlock:libgdal.so\n";
}

namespace {

using namespace std::chrono_literals;

// The fixed seed makes the same picture on each run. The upper bound 256 is exclusive, so the
// bytes range over 0..255.
cv::Mat RandomPicture(int width, int height, std::uint64_t seed) {
    cv::Mat m(height, width, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// The colour is in B, G, R order: {0, 0, 255} is red.
cv::Mat SolidPicture(int width, int height, const cv::Scalar& bgr) {
    return cv::Mat(height, width, CV_8UC3, bgr);
}

void Serve(int index, const cv::Mat& m) {
    vwebcam::SetFrame(index, m.cols, m.rows, m.data, m.step);
}

// Size and type are compared first because cv::norm throws on pictures that do not match. A
// largest difference of zero means that every value is equal.
bool SameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// One device, at index 0.
class VirtualWebcam : public vwebcamtest::WebcamTest {
protected:
    // The base class resets the library, so the device has to be added after it.
    void SetUp() override {
        WebcamTest::SetUp();
        vwebcam::AddDevice(0);
    }
};

struct Size {
    int width;
    int height;
};
// GoogleTest finds this by argument-dependent lookup and prints a failing parameter as 640x480
// rather than as raw bytes.
void PrintTo(const Size& s, std::ostream* os) {
    *os << s.width << "x" << s.height;
}

class ExactPixels : public VirtualWebcam, public ::testing::WithParamInterface<Size> {};

TEST_P(ExactPixels, ReadReturnsTheServedPicture) {
    // Random content makes a shifted row, a swapped channel or a lost byte show up, which a plain
    // colour could hide.
    const cv::Mat picture = RandomPicture(GetParam().width, GetParam().height, 7);
    Serve(0, picture);
    cv::VideoCapture cap(0, cv::CAP_ANY);
    ASSERT_TRUE(cap.isOpened());
    // Makes sure the picture came through the device interface and not through some other
    // back-end.
    EXPECT_EQ(cap.getBackendName(), "V4L2");
    cv::Mat got;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(cap.read(got));
        EXPECT_TRUE(SameImage(got, picture)) << "read " << i;
    }
}

// Widths that are not a multiple of 4 catch row-padding mistakes.
INSTANTIATE_TEST_SUITE_P(Sizes, ExactPixels, ::testing::Values(Size{640, 480}, Size{770, 1152}, Size{3, 2}, Size{1, 1}),
                         [](const auto& test) {
                             // A test name may hold only letters, digits and underscores, so the
                             // sizes are joined with an x.
                             return std::to_string(test.param.width) + "x" + std::to_string(test.param.height);
                         });

TEST_F(VirtualWebcam, OnlyAddedDevicesOpen) {
    struct Case {
        const char* name;
        std::vector<int> add;
        std::vector<int> remove;
        int open;
        bool opened;
    };
    // Each case lists the devices to add, those to remove again, the index to open and whether
    // that should work. "second device" leaves a gap between 0 and 3, so indices need not be
    // consecutive.
    const Case cases[] = {
        {"added", {0}, {}, 0, true},     {"other index", {0}, {}, 1, false}, {"second device", {0, 3}, {}, 3, true},
        {"removed", {0}, {0}, 0, false}, {"none", {}, {}, 0, false},
    };
    for (const auto& c : cases) {
        // Also drops the device 0 that the fixture added; otherwise "none" would still find a
        // camera.
        vwebcam::Reset();
        for (int i : c.add)
            vwebcam::AddDevice(i);
        for (int i : c.remove)
            vwebcam::RemoveDevice(i);
        cv::VideoCapture cap(c.open, cv::CAP_ANY);
        EXPECT_EQ(cap.isOpened(), c.opened) << c.name;
        // The device's own count has to agree with OpenCV: a refused open must not be counted,
        // even for an index without a device.
        EXPECT_EQ(vwebcam::GetStats(c.open).opens > 0, c.opened) << c.name;
    }
}

TEST_F(VirtualWebcam, BrightnessArrivesAsRawValue) {
    cv::VideoCapture cap(0, cv::CAP_ANY);
    ASSERT_TRUE(cap.isOpened());
    // A control has no value until a client sets it, which is different from having the value 0.
    EXPECT_FALSE(vwebcam::GetControl(0, V4L2_CID_BRIGHTNESS).has_value());
    // -10 and 250 lie outside a 0..1 range, so any scaling or clamping on the way would change
    // them.
    for (long value : {-10L, 0L, 250L}) {
        EXPECT_TRUE(cap.set(cv::CAP_PROP_BRIGHTNESS, static_cast<double>(value)));
        EXPECT_EQ(vwebcam::GetControl(0, V4L2_CID_BRIGHTNESS), value);
        EXPECT_EQ(cap.get(cv::CAP_PROP_BRIGHTNESS), static_cast<double>(value));
    }
    // Setting the brightness must not make another control appear as set.
    EXPECT_FALSE(vwebcam::GetControl(0, V4L2_CID_CONTRAST).has_value());
}

TEST_F(VirtualWebcam, BlankReadsFailThenRecover) {
    const cv::Mat picture = RandomPicture(64, 48, 3);
    Serve(0, picture);
    cv::VideoCapture cap(0, cv::CAP_ANY);
    ASSERT_TRUE(cap.isOpened());
    cv::Mat got;
    // Read once before the blanks are ordered, so that pictures OpenCV takes at the start do not
    // use them up.
    ASSERT_TRUE(cap.read(got));
    vwebcam::SetBlankReads(0, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(cap.read(got)) << "blank read " << i;
        EXPECT_TRUE(got.empty());
    }
    // Two blanks were ordered and two reads failed, so the third must succeed on the same capture,
    // without reopening.
    ASSERT_TRUE(cap.read(got));
    EXPECT_TRUE(SameImage(got, picture));
}

TEST_F(VirtualWebcam, PacingIsHonoured) {
    vwebcam::SetFramePeriod(0, 20ms);
    cv::VideoCapture cap(0, cv::CAP_ANY);
    ASSERT_TRUE(cap.isOpened());
    cv::Mat got;
    // Keeps the start of the stream out of the measured time.
    ASSERT_TRUE(cap.read(got));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(cap.read(got));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Ten periods of 20 ms make 200 ms; the limit allows one period less, as the first timed
    // picture may already be partly due. The upper limit catches waits far beyond the period while
    // leaving room for a busy machine.
    EXPECT_GE(elapsed, 180ms);
    EXPECT_LT(elapsed, 2s);
}

TEST_F(VirtualWebcam, UnpacedReadsDoNotWait) {
    // Small pictures keep this about waiting, not copying, even in sanitized builds on a busy machine.
    Serve(0, RandomPicture(160, 120, 5));
    cv::VideoCapture cap(0, cv::CAP_ANY);
    ASSERT_TRUE(cap.isOpened());
    cv::Mat got;
    // Starts the stream before the clock, so only the 300 reads are timed. No frame period is set
    // in this test.
    ASSERT_TRUE(cap.read(got));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(cap.read(got));
    // At a camera's 30 fps this would take 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(VirtualWebcam, CountsConcurrentDequeues) {
    struct Case {
        const char* name;
        bool sharedLockedCapture;
        long expectedMax;
    };
    // Two captures are two handles that can wait on the device at the same time, so the maximum is
    // 2. One capture behind a mutex lets a single thread in at a time, so it stays 1.
    const Case cases[] = {{"two captures, two threads", false, 2}, {"one capture behind a mutex", true, 1}};
    for (const auto& c : cases) {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
        // The period makes a dequeue wait, which gives the two threads time to overlap; reads that
        // return at once might never meet.
        vwebcam::SetFramePeriod(0, 5ms);
        cv::VideoCapture first(0, cv::CAP_ANY);
        cv::VideoCapture second;
        if (!c.sharedLockedCapture)
            second.open(0, cv::CAP_ANY);
        ASSERT_TRUE(first.isOpened());
        std::mutex m;
        std::atomic<int> failures{0};
        auto reader = [&](cv::VideoCapture& cap) {
            cv::Mat got;
            for (int i = 0; i < 10; ++i) {
                // The lock is created open and taken only in the shared case, where it is held for
                // the whole read. With separate captures nothing may hold the threads apart, or
                // the overlap would not happen.
                std::unique_lock<std::mutex> lock(m, std::defer_lock);
                if (c.sharedLockedCapture)
                    lock.lock();
                // Counted here and checked after the joins: an ASSERT in the thread would only
                // leave the lambda, not the test.
                if (!cap.read(got))
                    ++failures;
            }
        };
        std::thread a(reader, std::ref(first));
        // std::thread copies its arguments, so the captures go in by reference. In the shared case
        // both threads get the first one.
        std::thread b(reader, std::ref(c.sharedLockedCapture ? first : second));
        a.join();
        b.join();
        EXPECT_EQ(failures, 0) << c.name;
        EXPECT_EQ(vwebcam::GetStats(0).maxConcurrentDequeues, c.expectedMax) << c.name;
    }
}

TEST_F(VirtualWebcam, CloseAndReopen) {
    Serve(0, RandomPicture(64, 48, 1));
    cv::Mat got;
    {
        // The inner scope destroys the capture, which closes its handle before the counters are
        // read again.
        cv::VideoCapture cap(0, cv::CAP_ANY);
        ASSERT_TRUE(cap.read(got));
        EXPECT_EQ(vwebcam::GetStats(0).openHandles, 1);
    }
    vwebcam::Stats s = vwebcam::GetStats(0);
    EXPECT_EQ(s.opens, 1);
    EXPECT_EQ(s.closes, 1);
    EXPECT_EQ(s.openHandles, 0);
    // At least one, not exactly one, since OpenCV may take more than one picture for a single
    // read.
    EXPECT_GE(s.framesServed, 1);

    // A new size takes effect on the next open.
    const cv::Mat bigger = RandomPicture(96, 80, 2);
    Serve(0, bigger);
    cv::VideoCapture cap(0, cv::CAP_ANY);
    ASSERT_TRUE(cap.read(got));
    EXPECT_TRUE(SameImage(got, bigger));

    // Clears the counts of past events but not openHandles, which still has to show the capture
    // that is open.
    vwebcam::ResetStats(0);
    s = vwebcam::GetStats(0);
    EXPECT_EQ(s.opens, 0);
    EXPECT_EQ(s.framesServed, 0);
    EXPECT_EQ(s.openHandles, 1);
}

TEST_F(VirtualWebcam, ResizedPictureWhileStreamingIsCroppedOrPadded) {
    Serve(0, RandomPicture(40, 30, 1));
    cv::VideoCapture cap(0, cv::CAP_ANY);
    cv::Mat got;
    ASSERT_TRUE(cap.read(got));

    const cv::Mat larger = RandomPicture(50, 20, 2); // wider and shorter than the stream
    Serve(0, larger);
    ASSERT_TRUE(cap.read(got));
    ASSERT_EQ(got.size(), cv::Size(40, 30));
    // The stream keeps its 40x30 size. Of the 50x20 picture the left 40 columns fit, and its 20
    // rows fill the top of the image.
    EXPECT_TRUE(SameImage(got(cv::Rect(0, 0, 40, 20)), larger(cv::Rect(0, 0, 40, 20))));
    // The 10 rows below the picture must be black. countNonZero takes one channel only, hence the
    // reshape.
    EXPECT_EQ(cv::countNonZero(got(cv::Rect(0, 20, 40, 10)).reshape(1)), 0);
}

TEST_F(VirtualWebcam, SequenceAndSourceAdvancePerDelivery) {
    const cv::Vec3b colours[] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    std::vector<vwebcam::Frame> frames;
    for (const auto& c : colours) {
        const cv::Mat m = SolidPicture(8, 6, cv::Scalar(c[0], c[1], c[2]));
        frames.push_back(vwebcam::Frame::FromBgr(m.cols, m.rows, m.data, m.step));
    }
    // Each picture is delivered twice, so the colour indices run 0, 0, 1, 1, 2, 2, 0 and so on.
    vwebcam::SetFrameSequence(0, frames, 2);
    cv::VideoCapture cap(0, cv::CAP_ANY);
    constexpr int kReads = 7;
    std::vector<cv::Vec3b> seen;
    cv::Mat got;
    for (int i = 0; i < kReads; ++i) {
        ASSERT_TRUE(cap.read(got));
        seen.push_back(got.at<cv::Vec3b>(0, 0));
    }
    // OpenCV drops frames on its first read; count from what the device delivered.
    const long skipped = vwebcam::GetStats(0).framesServed - kReads;
    for (int i = 0; i < kReads; ++i) {
        EXPECT_EQ(seen[i], colours[((skipped + i) / 2) % 3]) << "read " << i;
    }

    // Fills the whole picture with its number, so neighbouring deliveries differ by exactly one.
    vwebcam::SetFrameSource(0, 4, 4, [](std::uint64_t n, vwebcam::Frame& out) {
        out.width = out.height = 4;
        out.bgr.assign(4 * 4 * 3, static_cast<unsigned char>(n));
    });
    // A new capture, because a stream that is already open keeps its old 8x6 size.
    cv::VideoCapture fresh(0, cv::CAP_ANY);
    ASSERT_TRUE(fresh.read(got));
    // The first number seen is taken as the start instead of assuming 0, since earlier deliveries
    // may have been dropped.
    int previous = got.at<cv::Vec3b>(0, 0)[0];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(fresh.read(got));
        EXPECT_EQ(got.size(), cv::Size(4, 4));
        // Checks the last pixel, so a picture that is only partly filled would fail.
        EXPECT_EQ(got.at<cv::Vec3b>(3, 3)[0], previous + 1);
        previous = got.at<cv::Vec3b>(3, 3)[0];
    }
}

TEST_F(VirtualWebcam, InvalidPicturesAreRejected) {
    const unsigned char pixel[3] = {};
    // In turn: a width of zero, a row step of 2 bytes where one pixel needs 3, an empty sequence,
    // and a 2x2 frame holding 3 of its 12 bytes.
    EXPECT_THROW(vwebcam::SetFrame(0, 0, 1, pixel, 3), std::invalid_argument);
    EXPECT_THROW(vwebcam::SetFrame(0, 1, 1, pixel, 2), std::invalid_argument);
    EXPECT_THROW(vwebcam::SetFrameSequence(0, {}), std::invalid_argument);
    vwebcam::Frame wrongSize{2, 2, std::vector<unsigned char>(3)};
    EXPECT_THROW(vwebcam::SetFrameSequence(0, {wrongSize}), std::invalid_argument);
}

// The raw device protocol, for clients other than OpenCV.
TEST_F(VirtualWebcam, RawIoctls) {
    vwebcam::SetFrame(0, 770, 2, std::vector<unsigned char>(770 * 2 * 3).data(), 770 * 3);
    const int fd = ::open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);

    v4l2_capability cap{};
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
    // Compared as a whole rather than bit by bit, so an extra capability fails too.
    EXPECT_EQ(cap.device_caps, unsigned{V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE | V4L2_CAP_STREAMING});
    EXPECT_TRUE(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE);

    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(ioctl(fd, VIDIOC_G_FMT, &fmt), 0);
    EXPECT_EQ(fmt.fmt.pix.pixelformat, unsigned{V4L2_PIX_FMT_BGR24});
    // 770 pixels take 2310 bytes, and rows are padded to a multiple of four: 2312. The image size
    // counts that padding for both rows.
    EXPECT_EQ(fmt.fmt.pix.bytesperline, 2312u);
    EXPECT_EQ(fmt.fmt.pix.sizeimage, 2312u * 2);

    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    v4l2_std_id std = 0;
    struct Case {
        const char* name;
        unsigned long request;
        void* arg;
    };
    // Requests that the device must refuse in its present state, each with EINVAL. No buffers have
    // been requested on this handle, so streaming cannot start.
    const Case refused[] = {
        {"dequeue before streaming", VIDIOC_DQBUF, &buf},
        {"analog standard", VIDIOC_G_STD, &std},
        {"streamon without buffers", VIDIOC_STREAMON, &buf.type},
    };
    for (const auto& c : refused) {
        // Cleared so that an error left over from an earlier call cannot pass for this one.
        errno = 0;
        EXPECT_EQ(ioctl(fd, c.request, c.arg), -1) << c.name;
        EXPECT_EQ(errno, EINVAL) << c.name;
    }

    // Like pulling the plug on an open camera: the handle stays valid but answers ENODEV. It must
    // still close normally, and the count of open handles must return to zero although the device
    // is gone.
    vwebcam::RemoveDevice(0);
    EXPECT_EQ(ioctl(fd, VIDIOC_QUERYCAP, &cap), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(vwebcam::GetStats(0).openHandles, 0);
}

// Smooth enough for JPEG to keep it close, detailed enough that it cannot keep it exact.
cv::Mat TexturedPicture(int width, int height) {
    // Blue rises from left to right and green from top to bottom, while red switches between 200
    // and 60 in squares of 16 pixels.
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<unsigned char>(x * 255 / width), static_cast<unsigned char>(y * 255 / height),
                          static_cast<unsigned char>((x / 16 + y / 16) % 2 ? 200 : 60));
    return m;
}

class JpegStream : public VirtualWebcam, public ::testing::WithParamInterface<Size> {};

TEST_P(JpegStream, OpenCvDecodesEachPicture) {
    const Size size = GetParam();
    const cv::Mat first = TexturedPicture(size.width, size.height);
    // A plain colour far from the textured picture, so that even after lossy compression each read
    // can be matched to one of the two.
    const cv::Mat second = SolidPicture(size.width, size.height, {30, 160, 220});
    vwebcam::SetPixelFormat(0, vwebcam::PixelFormat::Mjpeg, 90);
    vwebcam::SetFrameSequence(0, {vwebcam::Frame::FromBgr(size.width, size.height, first.data, first.step),
                                  vwebcam::Frame::FromBgr(size.width, size.height, second.data, second.step)});
    cv::VideoCapture cap(0, cv::CAP_V4L2);
    ASSERT_TRUE(cap.isOpened());
    EXPECT_EQ(static_cast<int>(cap.get(cv::CAP_PROP_FOURCC)), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    // Opening may already take a picture, so the sequence can start at either one.
    int previous = -1;
    cv::Mat got;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(cap.read(got)) << "read " << i;
        ASSERT_EQ(got.size(), cv::Size(size.width, size.height)) << "read " << i;
        // The higher PSNR marks the closer picture: 0 stands for the textured one, 1 for the plain
        // one.
        const int shown = cv::PSNR(got, first) > cv::PSNR(got, second) ? 0 : 1;
        const cv::Mat& served = shown == 0 ? first : second;
        EXPECT_GT(cv::PSNR(got, served), 25) << "read " << i; // the other picture: under 10
        // Only the textured picture is sure to lose something in JPEG; a plain colour might come
        // back exact, so it is not checked.
        if (shown == 0)
            EXPECT_FALSE(SameImage(got, served)) << "read " << i << " came through without JPEG's loss";
        // With two pictures shown once each in turn, a read must differ from the one before. The
        // -1 marks the first read, which has nothing to compare with.
        if (previous >= 0)
            EXPECT_NE(shown, previous) << "read " << i << " repeated the picture before";
        previous = shown;
    }
}

std::string SizeName(const ::testing::TestParamInfo<Size>& size) {
    return std::to_string(size.param.width) + "x" + std::to_string(size.param.height);
}
INSTANTIATE_TEST_SUITE_P(Sizes, JpegStream, ::testing::Values(Size{1280, 720}, Size{1920, 1080}, Size{32, 24}),
                         SizeName);

// What a compressed stream looks like to a client of its own: the format and each
// buffer's byte count say JPEG, read() gives one whole JPEG per call.
TEST_F(VirtualWebcam, JpegStreamRawIoctls) {
    Serve(0, TexturedPicture(64, 48));
    vwebcam::SetPixelFormat(0, vwebcam::PixelFormat::Mjpeg);
    const int fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(ioctl(fd, VIDIOC_ENUM_FMT, &desc), 0);
    EXPECT_EQ(desc.pixelformat, unsigned{V4L2_PIX_FMT_MJPEG});
    EXPECT_TRUE(desc.flags & V4L2_FMT_FLAG_COMPRESSED);
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24; // asked for raw, answered with the device's own
    ASSERT_EQ(ioctl(fd, VIDIOC_S_FMT, &fmt), 0);
    EXPECT_EQ(fmt.fmt.pix.pixelformat, unsigned{V4L2_PIX_FMT_MJPEG});
    // Compressed rows have no fixed length, so the field is zero.
    EXPECT_EQ(fmt.fmt.pix.bytesperline, 0u);

    // The image size is room for one picture, not its length; the true length is what read
    // returns.
    std::vector<unsigned char> data(fmt.fmt.pix.sizeimage);
    const long n = read(fd, data.data(), data.size());
    // More than four bytes, so that the two-byte markers at the start and the end do not overlap
    // and the indices below stay in range.
    ASSERT_GT(n, 4);
    // A raw picture of this size would be 9216 bytes.
    EXPECT_LT(n, 64 * 48 * 3);
    // A JPEG starts with FF D8 and ends with FF D9; finding both at the edges of the returned data
    // shows that one read gave one whole picture.
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xD8);
    EXPECT_EQ(data[static_cast<std::size_t>(n) - 2], 0xFF);
    EXPECT_EQ(data[static_cast<std::size_t>(n) - 1], 0xD9);
    data.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(cv::imdecode(data, cv::IMREAD_COLOR).size(), cv::Size(64, 48));
    EXPECT_EQ(::close(fd), 0);

    // The values just outside the allowed range of 1..100.
    EXPECT_THROW(vwebcam::SetPixelFormat(0, vwebcam::PixelFormat::Mjpeg, 0), std::invalid_argument);
    EXPECT_THROW(vwebcam::SetPixelFormat(0, vwebcam::PixelFormat::Mjpeg, 101), std::invalid_argument);
}

// A child forked while the camera streams (libdbus forks from Qt's bus thread while the
// preview runs) may inherit the webcam's locks held by threads it does not have: it
// serves no camera, closes the inherited handles as plain files and finds no device.
TEST_F(VirtualWebcam, ForkedChildServesNoCamera) {
    Serve(0, SolidPicture(64, 48, {1, 2, 3}));
    cv::VideoCapture cap(0, cv::CAP_V4L2);
    ASSERT_TRUE(cap.isOpened());
    cv::Mat got;
    // Makes sure the stream is running at the moment of the fork.
    ASSERT_TRUE(cap.read(got));
    // A second, raw handle beside OpenCV's, so the child inherits a descriptor that it can test
    // directly.
    const int fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10); // a child stuck on a lock ends instead of hanging the test
        v4l2_capability caps{};
        const bool notACamera = ioctl(fd, VIDIOC_QUERYCAP, &caps) == -1;
        const bool closed = ::close(fd) == 0;
        // Cleared so that ENOENT can only come from the open that follows.
        errno = 0;
        const bool noDevice = ::open("/dev/video0", O_RDWR) == -1 && errno == ENOENT;
        struct stat info {};
        const bool noNode = ::stat("/dev/video0", &info) == -1;
        // The child reports through its exit code because its own test results would not reach the
        // parent. _exit skips the exit handlers and static destructors copied from the parent,
        // which could touch locks or state that the child must leave alone.
        _exit(notACamera && closed && noDevice && noNode ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by the alarm did not exit normally, so WIFEXITED catches it; the exit code
    // alone would not be meaningful then.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The parent's camera is untouched.
    ASSERT_TRUE(cap.read(got));
    EXPECT_EQ(got.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(::close(fd), 0);
}

TEST_F(VirtualWebcam, OtherFilesAreUntouched) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    int pending = 0;
    // The pipe holds three unread bytes. The right count shows that request, argument and result
    // all get through to the kernel for a descriptor that is not a camera.
    EXPECT_EQ(ioctl(fds[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 3);
    EXPECT_EQ(::close(fds[0]), 0);
    EXPECT_EQ(::close(fds[1]), 0);

    const int null = ::open("/dev/null", O_RDONLY);
    EXPECT_GE(null, 0);
    EXPECT_EQ(::close(null), 0);
    // The name without a number is not one of the devices, and the attempt must not count as an
    // open of device 0.
    EXPECT_EQ(::open("/dev/video", O_RDONLY), -1);
    EXPECT_EQ(vwebcam::GetStats(0).opens, 0);
}

// The probe runs in a process of its own, with the settings put before it by env. Only its
// standard output is returned.
std::string RunProbe(const std::string& env, int index, int reads) {
    const std::string command =
        "env " + env + " " VWEBCAM_PROBE_PATH " " + std::to_string(index) + " " + std::to_string(reads);
    return vwebcamtest::CommandOutput(command);
}

// The source is one or more NAME=value settings separated by spaces. The text goes through a shell
// unquoted, so a path in it must not contain spaces.
std::string PreloadEnv(const std::string& source) {
    // In sanitized builds: the preload library cannot come first in the load order, and
    // GDAL (loaded by OpenCV's image codecs) trips the deadlock detector.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A frame rate of 0 keeps the probe from waiting between pictures. Sanitizer options already
    // set for the test run are appended after a colon rather than lost.
    return std::string("LD_PRELOAD=") + VWEBCAM_PRELOAD_PATH + " " + source +
           " VWEBCAM_FPS=0 VWEBCAM_DEVICES=0 OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0"
           " OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 TSAN_OPTIONS=detect_deadlocks=0"
           " ASAN_OPTIONS=verify_asan_link_order=0" +
           (asan ? std::string(":") + asan : "");
}

TEST(Preload, ServesImageListToUnmodifiedProgram) {
    const std::string dir = ::testing::TempDir();
    const std::string red = dir + "/vwebcam_red.png";
    const std::string blue = dir + "/vwebcam_blue.png";
    ASSERT_TRUE(cv::imwrite(red, SolidPicture(34, 20, {0, 0, 255})));
    ASSERT_TRUE(cv::imwrite(blue, SolidPicture(34, 20, {255, 0, 0})));
    const std::string env = PreloadEnv("VWEBCAM_IMAGES=" + red + ":" + blue);

    const std::string shown = RunProbe(env, 0, 4);
    const std::string a = "34x20 0 0 255\n", b = "34x20 255 0 0\n";
    // The two pictures must alternate, but a picture dropped while opening can make either of them
    // come first.
    EXPECT_TRUE(shown == "opened\n" + a + b + a + b || shown == "opened\n" + b + a + b + a) << shown;
    // Only device 0 is configured, so index 1 must not open.
    EXPECT_EQ(RunProbe(env, 1, 1), "closed\n");
    // One missing image cancels the whole configuration, leaving no camera to open.
    EXPECT_EQ(RunProbe(PreloadEnv("VWEBCAM_IMAGES=" + dir + "/missing.png"), 0, 1), "closed\n");
    std::remove(red.c_str());
    std::remove(blue.c_str());
}

TEST(Preload, ServesJpegStreamWhenAsked) {
    const std::string red = ::testing::TempDir() + "/vwebcam_jpeg_red.png";
    ASSERT_TRUE(cv::imwrite(red, SolidPicture(32, 24, {0, 0, 255})));
    std::istringstream shown(RunProbe(PreloadEnv("VWEBCAM_IMAGES=" + red + " VWEBCAM_FORMAT=MJPG"), 0, 2));
    std::string line;
    ASSERT_TRUE(std::getline(shown, line));
    ASSERT_EQ(line, "opened");
    for (int width, height, blue, green, redLevel; std::getline(shown, line);) {
        // An "empty" line from a failed read does not give five numbers and fails here. The means
        // are in B, G, R order.
        ASSERT_EQ(std::sscanf(line.c_str(), "%dx%d %d %d %d", &width, &height, &blue, &green, &redLevel), 5) << line;
        EXPECT_EQ(cv::Size(width, height), cv::Size(32, 24));
        // JPEG shifts colours slightly, so pure red is accepted within a few levels rather than
        // exactly.
        EXPECT_LE(blue, 8);
        EXPECT_LE(green, 8);
        EXPECT_GE(redLevel, 245);
    }
    // An unknown format, then a known format with a quality below the range. Each must be reported
    // and leave no camera.
    for (const char* bad : {"VWEBCAM_FORMAT=YUYV", "VWEBCAM_FORMAT=MJPG VWEBCAM_JPEG_QUALITY=0"}) {
        // Built by hand because the message goes to stderr, which RunProbe does not collect.
        const std::string out = vwebcamtest::CommandOutput("env " + PreloadEnv("VWEBCAM_IMAGES=" + red + " " + bad) +
                                                           " " VWEBCAM_PROBE_PATH " 0 1 2>&1");
        EXPECT_NE(out.find("vwebcam: configuration ignored: "), std::string::npos) << bad << ": " << out;
        EXPECT_NE(out.find("closed"), std::string::npos) << bad << ": " << out;
    }
    std::remove(red.c_str());
}

TEST(Preload, LoopsOverVideoFile) {
    const std::string path = ::testing::TempDir() + "/vwebcam_levels.avi";
    // Levels 80 apart stay easy to tell from each other after lossy coding: the borders between
    // them are at 80 and 160.
    const int levels[] = {40, 120, 200};
    {
        // The writer is destroyed at the end of this block, which completes the file before the
        // probe opens it.
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(32, 24));
        ASSERT_TRUE(writer.isOpened());
        for (int level : levels)
            writer.write(SolidPicture(32, 24, cv::Scalar::all(level)));
    }
    // Seven reads of three pictures pass the end of the file twice, whichever picture comes first.
    std::istringstream shown(RunProbe(PreloadEnv("VWEBCAM_VIDEO=" + path), 0, 7));
    std::string line;
    ASSERT_TRUE(std::getline(shown, line));
    ASSERT_EQ(line, "opened");
    std::vector<int> order; // index into levels of each picture, by nearest level (the codec is lossy)
    for (int width, height, blue, green, red; std::getline(shown, line);) {
        ASSERT_EQ(std::sscanf(line.c_str(), "%dx%d %d %d %d", &width, &height, &blue, &green, &red), 5) << line;
        EXPECT_EQ(cv::Size(width, height), cv::Size(32, 24));
        int nearest = 0;
        for (int i = 1; i < 3; ++i)
            if (std::abs(blue - levels[i]) < std::abs(blue - levels[nearest]))
                nearest = i;
        order.push_back(nearest);
    }
    std::remove(path.c_str());
    ASSERT_EQ(order.size(), 7u);
    // The start is left open, but each picture must be followed by the next one, and the last by
    // the first: after 2 comes (2 + 1) % 3 = 0. A skipped or repeated picture at the loop point
    // would break this.
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_EQ(order[i], (order[i - 1] + 1) % 3) << "read " << i;
}

} // namespace
