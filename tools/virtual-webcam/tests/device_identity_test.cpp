// What a camera list sees of the devices: card names, metadata-only nodes, and a hook
// that lets a device vanish between a client's open and its query.
#include "WebcamTest.h"
#include "virtual_webcam.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <opencv2/videoio.hpp>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Tests on this fixture drive the virtual webcam linked into the test process: they set devices up
// through its control calls, then look at them through plain open and ioctl, or through OpenCV.
// The PreloadIdentity tests further down start the probe as a separate program instead, so there
// the devices come only from environment variables and the answers come back as printed text.
class DeviceIdentity : public vwebcamtest::WebcamTest {};

// QUERYCAP of /dev/video<index>: false when the open or the query fails.
bool QueryCap(int index, v4l2_capability& cap, int* error = nullptr) {
    const int fd = ::open(("/dev/video" + std::to_string(index)).c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        // For a failed open, errno is the only sign of the reason; the hook test tells ENOENT here
        // from ENODEV in the query.
        if (error)
            *error = errno;
        return false;
    }
    const bool answered = ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    // Saved before the close below, which may change errno. Success stores 0, so a caller can
    // compare the value in either case.
    if (error)
        *error = answered ? 0 : errno;
    ::close(fd);
    return answered;
}

// The card field is a fixed array of 32 bytes; strnlen keeps the read inside it even if no
// terminator is there.
std::string Card(const v4l2_capability& cap) {
    return std::string(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), 32));
}

TEST_F(DeviceIdentity, CardNameIsTheDefaultOrTheOneSetCutTo31Bytes) {
    struct Case {
        const char* what;
        std::string name;
        std::string card;
    };
    // Thirty x and a two-byte character make 32 bytes. The field holds 31 and a terminator, so the
    // expected card ends with the first byte of that character: the cut counts bytes, not
    // characters.
    const std::string longName = std::string(30, 'x') + "\xC3\xBC"; // 32 bytes, a character at the cut
    const Case cases[] = {
        {"default", "", "Virtual webcam 3"},
        {"set", "Front camera", "Front camera"},
        {"UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"cut inside a character", longName, longName.substr(0, 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases use index 3, so the device and name of the case before must go first. The
        // empty name of the first case stands for the default, which carries the index.
        vwebcam::Reset();
        vwebcam::SetCardName(3, c.name);
        vwebcam::AddDevice(3);
        v4l2_capability cap{};
        ASSERT_TRUE(QueryCap(3, cap));
        EXPECT_EQ(Card(cap), c.card);
        EXPECT_EQ(cap.device_caps, unsigned{V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE | V4L2_CAP_STREAMING});
    }
}

TEST_F(DeviceIdentity, MetadataNodeAnswersTheQueryButDoesNotOpenAsACamera) {
    vwebcam::AddDevice(0);
    vwebcam::SetMetadataOnly(1, true);
    vwebcam::AddDevice(1);
    v4l2_capability cap{};
    ASSERT_TRUE(QueryCap(1, cap));
    // device_caps describes this node alone, while capabilities covers the whole device. A client
    // that looks only at the latter would take the metadata node for a camera.
    EXPECT_EQ(cap.device_caps, unsigned{V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING});
    EXPECT_NE(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE, 0u); // the whole device's, as a UVC driver says
    EXPECT_NE(cap.capabilities & V4L2_CAP_DEVICE_CAPS, 0u);

    EXPECT_FALSE(cv::VideoCapture(1, cv::CAP_ANY).isOpened());
    // OpenCV's failed attempt must not leave a descriptor open on the node.
    EXPECT_EQ(vwebcam::GetStats(1).openHandles, 0);
    EXPECT_TRUE(cv::VideoCapture(0, cv::CAP_ANY).isOpened());

    // The flag is changed on a device that is already there; the next open must see a camera
    // without the device being added again.
    vwebcam::SetMetadataOnly(1, false);
    EXPECT_TRUE(cv::VideoCapture(1, cv::CAP_ANY).isOpened());
}

TEST_F(DeviceIdentity, HookMakesADeviceVanishBetweenOpenAndQuery) {
    for (int index : {0, 1, 2})
        vwebcam::AddDevice(index);
    std::vector<int> seen;
    // The hook runs before the query is answered, so a removal inside it decides the answer to
    // that very query. It holds a reference to seen, which therefore has to outlive it.
    vwebcam::SetIoctlHook([&](int index, unsigned long request) {
        if (request != VIDIOC_QUERYCAP)
            return;
        seen.push_back(index);
        if (index == 1) {
            vwebcam::RemoveDevice(1); // this query fails
            vwebcam::RemoveDevice(2); // the next open fails
        }
    });
    struct Case {
        int index;
        bool answered;
        int error;
    };
    // The order matters. Index 0 is untouched; index 1 opens, then loses its device during its
    // query and gets ENODEV; index 2 was removed in that same moment, so its open already fails
    // with ENOENT.
    const Case cases[] = {{0, true, 0}, {1, false, ENODEV}, {2, false, ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        v4l2_capability cap{};
        // Starts at a value no case expects, so a query that leaves it unset shows up as a
        // failure.
        int error = -1;
        EXPECT_EQ(QueryCap(c.index, cap, &error), c.answered);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(vwebcam::GetStats(c.index).openHandles, 0);
    }
    // Index 2 is missing because its open failed, so no query was ever made for it.
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));

    vwebcam::SetIoctlHook(nullptr);
    vwebcam::AddDevice(1);
    v4l2_capability cap{};
    EXPECT_TRUE(QueryCap(1, cap));
    // Still two entries: the query just answered no longer went through the hook.
    EXPECT_EQ(seen.size(), 2u);
}

// What the probe prints of the cards of `indices`, run under the preload library with `env`.
std::string RunCardProbe(const std::string& env, const std::string& indices) {
    // The variables are set by env for the probe alone, so the test process keeps its own
    // environment. The shell parses the whole line, which is why a setting with a space in it
    // needs its own quotes. The ASan option lets an instrumented library be preloaded into the
    // probe, and stderr is merged in so that configuration messages can be checked.
    const std::string command = "env LD_PRELOAD=" VWEBCAM_PRELOAD_PATH " ASAN_OPTIONS=verify_asan_link_order=0 " + env +
                                " " VWEBCAM_PROBE_PATH " --card " + indices + " 2>&1";
    return vwebcamtest::CommandOutput(command);
}

TEST(PreloadIdentity, NamesAndMetadataNodesComeFromTheEnvironment) {
    struct Case {
        const char* what;
        std::string env;
        std::string indices;
        std::string shown;
    };
    // The hexadecimal values are the device_caps compared above: 0x5000001 is video capture,
    // read/write and streaming together, 0x4800000 is metadata capture and streaming.
    const Case cases[] = {
        {"names in the order of the devices, an empty one keeps the default; a metadata node",
         "VWEBCAM_DEVICES=0,2,5 'VWEBCAM_NAMES=Front,,Back side' VWEBCAM_META_DEVICES=1", "0 1 2 3 5",
         "Front\t0x5000001\n"
         "Virtual webcam 1\t0x4800000\n"
         "Virtual webcam 2\t0x5000001\n"
         "none\n"
         "Back side\t0x5000001\n"},
        {"devices set empty: none", "VWEBCAM_DEVICES=", "0", "none\n"},
        {"only a metadata node", "VWEBCAM_DEVICES= VWEBCAM_META_DEVICES=4", "0 4",
         "none\nVirtual webcam 4\t0x4800000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunCardProbe(c.env, c.indices), c.shown);
    }
}

TEST(PreloadIdentity, MalformedSettingsLeaveNoDevice) {
    const char* settings[] = {
        "VWEBCAM_DEVICES=0 VWEBCAM_NAMES=a,b",        // more names than devices
        "VWEBCAM_DEVICES=0 VWEBCAM_META_DEVICES=0",   // a camera and a metadata node at once
        "VWEBCAM_DEVICES=0 VWEBCAM_META_DEVICES=one", // not an index
    };
    for (const char* env : settings) {
        SCOPED_TRACE(env);
        // Index 0 is a valid camera in each of these settings, so "none" shows that one bad
        // setting drops the whole configuration and not just the faulty part.
        const std::string shown = RunCardProbe(env, "0");
        EXPECT_NE(shown.find("vwebcam: configuration ignored: "), std::string::npos) << shown;
        EXPECT_NE(shown.find("none\n"), std::string::npos) << shown;
    }
}

} // namespace
