// The libv4l2.so.0 stand-in, loaded and called the way wine's DirectShow capture does:
// dlopen, dlsym, requests passed through an int, whole pictures through read().
#include "WebcamTest.h"
#include "virtual_webcam.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The four entry points wine looks up, from the stand-in.
struct LibV4l2 {
    // The function pointers below point into this library, so they may be called only while the
    // handle is open. All stay null if loading fails.
    void* handle = nullptr;
    int (*open)(const char*, int, ...) = nullptr;
    int (*close)(int) = nullptr;
    int (*ioctl)(int, unsigned long, ...) = nullptr;
    ssize_t (*read)(int, void*, size_t) = nullptr;

    LibV4l2() {
        handle = dlopen(VWEBCAM_V4L2_PATH, RTLD_NOW);
        if (!handle)
            return;
        // Inside the class, open names the member and not libc's function, so decltype gives the
        // pointer type to cast to. The same goes for the three lines after it.
        open = reinterpret_cast<decltype(open)>(dlsym(handle, "v4l2_open"));
        close = reinterpret_cast<decltype(close)>(dlsym(handle, "v4l2_close"));
        ioctl = reinterpret_cast<decltype(ioctl)>(dlsym(handle, "v4l2_ioctl"));
        read = reinterpret_cast<decltype(read)>(dlsym(handle, "v4l2_read"));
    }
    ~LibV4l2() {
        if (handle)
            dlclose(handle);
    }
    // One missing symbol is enough to fail, so a test that gets past this check can call all four
    // without looking again.
    bool Loaded() const { return open && close && ioctl && read; }

    // As wine calls it: the request held in an int, so it arrives sign-extended.
    int Request(int fd, unsigned long request, void* arg) const {
        const int asInt = static_cast<int>(request);
        return ioctl(fd, static_cast<unsigned long>(static_cast<long>(asInt)), arg);
    }
    int OpenCamera(int index) const {
        const std::string path = "/dev/video" + std::to_string(index);
        return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
};

vwebcam::Frame Solid(int width, int height, unsigned char b, unsigned char g, unsigned char r) {
    // Three bytes per pixel and no padding between rows. The cast comes first so that the product
    // is computed in size_t and not in int.
    vwebcam::Frame f{width, height, std::vector<unsigned char>(static_cast<std::size_t>(width) * height * 3)};
    for (std::size_t i = 0; i < f.bgr.size(); i += 3) {
        f.bgr[i] = b;
        f.bgr[i + 1] = g;
        f.bgr[i + 2] = r;
    }
    return f;
}

vwebcam::Frame Noise(int width, int height, unsigned seed) {
    vwebcam::Frame f{width, height, std::vector<unsigned char>(static_cast<std::size_t>(width) * height * 3)};
    // A repeatable pattern in which neighbouring bytes differ: with seed 7 the first two are 0 and
    // 187. Shifted rows or swapped channels, which a solid picture could hide, then fail the
    // comparison.
    for (std::size_t i = 0; i < f.bgr.size(); ++i)
        f.bgr[i] = static_cast<unsigned char>((i * 2654435761u + seed) >> 13);
    return f;
}

void Serve(int index, const vwebcam::Frame& f) {
    // The last argument is the length of a row in bytes, 1920 for a picture 640 wide.
    vwebcam::SetFrame(index, f.width, f.height, f.bgr.data(), static_cast<std::size_t>(f.width) * 3);
}

// The blue value of the picture a read delivers, or -errno.
int ReadBlue(const LibV4l2& lib, int fd, std::size_t size) {
    std::vector<unsigned char> picture(size);
    const ssize_t got = lib.read(fd, picture.data(), picture.size());
    if (got < 0)
        return -errno;
    // A short read gives -1000, which can be mistaken neither for a blue value, 0 to 255, nor for
    // the negated errors the tests expect.
    return got == static_cast<ssize_t>(size) ? picture[0] : -1000;
}

class StandIn : public vwebcamtest::WebcamTest {
protected:
    void SetUp() override {
        // This override hides the base version, so the webcam's reset has to be called by hand;
        // the reset after the test is inherited.
        WebcamTest::SetUp();
        ASSERT_TRUE(lib.Loaded()) << dlerror();
    }
    LibV4l2 lib;
};

TEST_F(StandIn, AnswersWhatWineAsksWhenItOpensACamera) {
    vwebcam::AddDevice(0);
    const vwebcam::Frame picture = Noise(640, 480, 7);
    Serve(0, picture);
    // A second divided by 66666 microseconds is just over 15, so the truncating division further
    // down gives 15. At 66667 it would fall just under.
    vwebcam::SetFramePeriod(0, std::chrono::microseconds(66666));

    // The listing goes to libc directly: the node must look like a character device.
    struct stat node {};
    ASSERT_EQ(stat("/dev/video0", &node), 0);
    EXPECT_TRUE(S_ISCHR(node.st_mode));
    // 81 is the major number Linux gives to video devices; the minor is expected to match the
    // index in the path.
    EXPECT_EQ(major(node.st_rdev), 81u);
    EXPECT_EQ(minor(node.st_rdev), 0u);

    const int fd = lib.OpenCamera(0);
    ASSERT_GE(fd, 0);
    v4l2_capability cap{};
    ASSERT_EQ(lib.Request(fd, VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_TRUE(cap.capabilities & V4L2_CAP_DEVICE_CAPS);
    EXPECT_EQ(cap.device_caps, unsigned{V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE | V4L2_CAP_STREAMING});

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(lib.Request(fd, VIDIOC_G_FMT, &format), 0);
    EXPECT_EQ(format.fmt.pix.width, 640u);
    EXPECT_EQ(format.fmt.pix.height, 480u);
    for (const unsigned long request : {VIDIOC_TRY_FMT, VIDIOC_S_FMT}) {
        // Set again on each pass, because these requests write their answer back into the same
        // struct.
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        ASSERT_EQ(lib.Request(fd, request, &format), 0) << request;
        EXPECT_EQ(format.fmt.pix.pixelformat, unsigned{V4L2_PIX_FMT_BGR24});
        EXPECT_EQ(format.fmt.pix.width, 640u);
        EXPECT_EQ(format.fmt.pix.height, 480u);
        EXPECT_EQ(format.fmt.pix.sizeimage, 640u * 480 * 3);
    }

    v4l2_frmsizeenum size{};
    size.pixel_format = V4L2_PIX_FMT_BGR24;
    ASSERT_EQ(lib.Request(fd, VIDIOC_ENUM_FRAMESIZES, &size), 0);
    EXPECT_EQ(size.type, unsigned{V4L2_FRMSIZE_TYPE_DISCRETE});
    EXPECT_EQ(size.discrete.width, 640u);
    EXPECT_EQ(size.discrete.height, 480u);
    // The device offers a single size, at index 0. EINVAL for the next index is how V4L2 tells a
    // client that the list has ended.
    size.index = 1;
    EXPECT_EQ(lib.Request(fd, VIDIOC_ENUM_FRAMESIZES, &size), -1);
    EXPECT_EQ(errno, EINVAL);

    v4l2_frmivalenum interval{};
    interval.pixel_format = V4L2_PIX_FMT_BGR24;
    interval.width = 640;
    interval.height = 480;
    ASSERT_EQ(lib.Request(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval), 0);
    EXPECT_EQ(interval.type, unsigned{V4L2_FRMIVAL_TYPE_DISCRETE});
    EXPECT_EQ(interval.discrete.denominator / interval.discrete.numerator, 15u);

    // Brightness, as the capture filter's property page sets it.
    v4l2_control control{V4L2_CID_BRIGHTNESS, -10};
    EXPECT_EQ(lib.Request(fd, VIDIOC_S_CTRL, &control), 0);
    // Asked of the webcam directly, to show that the value reached the device and was not merely
    // accepted.
    EXPECT_EQ(vwebcam::GetControl(0, V4L2_CID_BRIGHTNESS), -10);

    // Whole pictures, exactly as served, even on a non-blocking handle.
    std::vector<unsigned char> got(picture.bgr.size());
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(lib.read(fd, got.data(), got.size()), static_cast<ssize_t>(got.size()));
        EXPECT_EQ(got, picture.bgr);
    }
    // A smaller buffer gets the picture's beginning.
    ASSERT_EQ(lib.read(fd, got.data(), 10), 10);
    EXPECT_EQ(0, std::memcmp(got.data(), picture.bgr.data(), 10));

    EXPECT_EQ(lib.close(fd), 0);
    EXPECT_EQ(vwebcam::GetStats(0).openHandles, 0);
    // Two whole pictures and the ten-byte read: a partial read counts as a served picture too.
    EXPECT_EQ(vwebcam::GetStats(0).framesServed, 3);
}

TEST_F(StandIn, ReadsFollowTheSequenceAtItsPace) {
    vwebcam::AddDevice(0);
    // Each picture is served twice before the next, so seven reads run through all three and end
    // on the first again.
    vwebcam::SetFrameSequence(0, {Solid(32, 24, 10, 0, 0), Solid(32, 24, 20, 0, 0), Solid(32, 24, 30, 0, 0)}, 2);
    vwebcam::SetFramePeriod(0, 20ms);
    const int fd = lib.OpenCamera(0);
    ASSERT_GE(fd, 0);
    std::vector<int> blues;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 7; ++i)
        blues.push_back(ReadBlue(lib, fd, 32 * 24 * 3));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(blues, (std::vector<int>{10, 10, 20, 20, 30, 30, 10}));
    // Six waits come to 120 ms; the bound leaves 5 ms for timer rounding. The upper bound is wide
    // on purpose, so that a busy machine does not fail the test.
    EXPECT_GE(elapsed, 115ms); // six waits of 20 ms after the first picture
    EXPECT_LT(elapsed, 2s);
    lib.close(fd);
}

TEST_F(StandIn, SeveralDevicesServeTheirOwnPictures) {
    for (int index : {0, 2}) {
        vwebcam::AddDevice(index);
        // The index is part of the blue value, 100 and 102, so a picture from the wrong device is
        // recognised.
        Serve(index, Solid(16, 8, static_cast<unsigned char>(100 + index), 0, 0));
    }
    struct stat node {};
    EXPECT_EQ(stat("/dev/video1", &node), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(lib.OpenCamera(1), -1);
    const int first = lib.OpenCamera(0);
    const int third = lib.OpenCamera(2);
    ASSERT_GE(first, 0);
    ASSERT_GE(third, 0);
    // Read in the opposite order to the opens, so a mix-up that follows the order of opening would
    // show.
    EXPECT_EQ(ReadBlue(lib, third, 16 * 8 * 3), 102);
    EXPECT_EQ(ReadBlue(lib, first, 16 * 8 * 3), 100);
    lib.close(first);
    lib.close(third);
}

TEST_F(StandIn, RemovedDeviceFailsUntilItIsBack) {
    vwebcam::AddDevice(0);
    Serve(0, Solid(16, 8, 50, 0, 0));
    const std::size_t size = 16 * 8 * 3;
    const int fd = lib.OpenCamera(0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ReadBlue(lib, fd, size), 50);

    // The descriptor stays open across the removal. From here a new open fails with ENOENT, as for
    // a missing file, while the old descriptor fails with ENODEV.
    vwebcam::RemoveDevice(0);
    struct stat node {};
    EXPECT_EQ(stat("/dev/video0", &node), -1);
    EXPECT_EQ(lib.OpenCamera(0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ReadBlue(lib, fd, size), -ENODEV);
    v4l2_capability cap{};
    EXPECT_EQ(lib.Request(fd, VIDIOC_QUERYCAP, &cap), -1);
    EXPECT_EQ(errno, ENODEV);

    vwebcam::AddDevice(0);
    // The old descriptor works again without being reopened, and the picture set before the
    // removal is still the one served.
    EXPECT_EQ(ReadBlue(lib, fd, size), 50);
    // The next two reads fail with the same error as a removed device, and the third gets the
    // picture.
    vwebcam::SetBlankReads(0, 2);
    EXPECT_EQ(ReadBlue(lib, fd, size), -ENODEV);
    EXPECT_EQ(ReadBlue(lib, fd, size), -ENODEV);
    EXPECT_EQ(ReadBlue(lib, fd, size), 50);
    lib.close(fd);
}

TEST_F(StandIn, PlannedOutageRemovesTheDeviceForAWhile) {
    vwebcam::AddDevice(0);
    Serve(0, Solid(16, 8, 60, 0, 0));
    // Three pictures are served first, then the device disappears by itself for 300 ms.
    vwebcam::SetOutage(0, 3, 300ms);
    const std::size_t size = 16 * 8 * 3;
    const int fd = lib.OpenCamera(0);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadBlue(lib, fd, size), 60) << i;
    // Taken just before the first failing read, as the start for measuring the outage. The check
    // below asks for 290 ms and so allows 10 ms of slack.
    const auto gone = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadBlue(lib, fd, size), -ENODEV);
    struct stat node {};
    EXPECT_EQ(stat("/dev/video0", &node), -1);
    EXPECT_EQ(lib.OpenCamera(0), -1);

    int back = -ENODEV;
    // Polls until a picture or a different error arrives. The limit of 5 s keeps a device that
    // never returns from hanging the test.
    while (back == -ENODEV && std::chrono::steady_clock::now() - gone < 5s) {
        std::this_thread::sleep_for(20ms);
        back = ReadBlue(lib, fd, size);
    }
    EXPECT_EQ(back, 60);
    EXPECT_GE(std::chrono::steady_clock::now() - gone, 290ms);
    EXPECT_EQ(stat("/dev/video0", &node), 0);
    // Once only.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ReadBlue(lib, fd, size), 60) << i;
    lib.close(fd);
}

TEST_F(StandIn, StreamingHandleRefusesReadsAndOtherFilesPassThrough) {
    vwebcam::AddDevice(0);
    const int fd = lib.OpenCamera(0);
    ASSERT_GE(fd, 0);
    v4l2_requestbuffers buffers{};
    buffers.count = 2;
    buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers.memory = V4L2_MEMORY_MMAP;
    // Buffers have to be requested before streaming can start. After that the handle delivers
    // through its buffers, so a plain read must be refused with EBUSY.
    ASSERT_EQ(lib.Request(fd, VIDIOC_REQBUFS, &buffers), 0);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(lib.Request(fd, VIDIOC_STREAMON, &type), 0);
    EXPECT_EQ(ReadBlue(lib, fd, 640 * 480 * 3), -EBUSY);
    lib.close(fd);

    // A pipe is no webcam device, so the same entry points must give the system's ordinary results
    // for it.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(write(pipeEnds[1], "abc", 3), 3);
    int pending = 0;
    // FIONREAD reports the bytes waiting to be read, here the three just written; it also shows
    // that the pointer argument is passed on.
    EXPECT_EQ(lib.Request(pipeEnds[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 3);
    // Zero-filled and one byte longer than the message: the read asks for four bytes, gets three,
    // and the last zero ends the string.
    char text[4] = {};
    EXPECT_EQ(lib.read(pipeEnds[0], text, sizeof text), 3);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(lib.close(pipeEnds[0]), 0);
    EXPECT_EQ(lib.close(pipeEnds[1]), 0);
}

} // namespace
