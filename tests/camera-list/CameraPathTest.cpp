// qr_camera_index_of: a device path, or a link to it, names a camera index.
#include "vindrel/vindrel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Builds a throwaway folder of symbolic links under /tmp, then runs a table of paths through
// qr_camera_index_of and compares each result with the expected index, -1 meaning that the path
// names no camera. Nothing here creates the /dev/video nodes, so the plain device rows rest on the
// path alone.
TEST(CameraPath, DevicePathsAndLinksToThem) {
    char pattern[] = "/tmp/vindrel-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    fs::create_directories(folder + "/v4l/by-id");
    // As udev makes them: relative, through a folder of links.
    fs::create_symlink("/dev/video5", folder + "/video5-absolute");
    // A relative target is resolved from the folder holding the link: two steps up from v4l/by-id
    // is the temporary folder, so this leads to video5-absolute, then to /dev/video5, index 5.
    fs::create_symlink("../../video5-absolute", folder + "/v4l/by-id/usb-cam-video-index0");
    fs::create_symlink("/dev/null", folder + "/not-a-camera");
    // The two links point at each other, so following them never reaches a file; the lookup has to
    // give up with -1.
    fs::create_symlink("loop-b", folder + "/loop-a");
    fs::create_symlink("loop-a", folder + "/loop-b");
    const struct {
        const char* what;
        std::string path;
        int index;
    } cases[] = {
        {"device", "/dev/video2", 2},
        {"device 0", "/dev/video0", 0},
        {"two digits", "/dev/video63", 63},
        {"dots in the path", "/dev/./../dev/video3", 3},
        {"absolute link", folder + "/video5-absolute", 5},
        {"relative link to a link", folder + "/v4l/by-id/usb-cam-video-index0", 5},
        {"link elsewhere", folder + "/not-a-camera", -1},
        {"link loop", folder + "/loop-a", -1},
        {"no number", "/dev/video", -1},
        {"letters after", "/dev/video2x", -1},
        {"other device", "/dev/media0", -1},
        {"relative path", "dev/video2", -1},
        {"empty", "", -1},
        {"number too long", "/dev/video12345678901", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qr_camera_index_of(c.path.c_str()), c.index) << c.what << ": " << c.path;
    }
    EXPECT_EQ(qr_camera_index_of(nullptr), -1);
    fs::remove_all(folder);
}

} // namespace
