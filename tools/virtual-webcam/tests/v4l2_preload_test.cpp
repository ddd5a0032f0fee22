// The preload library and the libv4l2.so.0 stand-in together, in a plain program that
// lists and captures as wine does, configured only through the environment.
#include "WebcamTest.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the probe prints, reading `count` pictures of each of `indices`.
std::vector<std::string> RunProbe(const std::string& env, int count, const std::string& indices) {
    // Options the test itself runs under are appended after a colon, so the probe keeps them:
    // detect_leaks=0 becomes verify_asan_link_order=0:detect_leaks=0. Without this the assignment
    // in the command would replace them.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string command = std::string("env LD_PRELOAD=") + VWEBCAM_PRELOAD_PATH +
                                " LD_LIBRARY_PATH=" VWEBCAM_V4L2_DIR " ASAN_OPTIONS=verify_asan_link_order=0" +
                                (asan ? std::string(":") + asan : "") + " " + env + " " VWEBCAM_V4L2_PROBE_PATH " " +
                                std::to_string(count) + " " + indices + " 2>&1";
    std::istringstream output(vwebcamtest::CommandOutput(command));
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    return lines;
}

// Writes one red and one blue picture for the probe to serve and deletes them afterwards. The
// devices live in the probe's process, so there is no webcam state to reset here.
class PreloadForWine : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = ::testing::TempDir();
        red = dir + "/vwebcam_wine_red.png";
        blue = dir + "/vwebcam_wine_blue.png";
        // The scalar is in B G R order, so this is red. PNG is lossless, which lets the tests
        // compare exact pixel values.
        ASSERT_TRUE(cv::imwrite(red, cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 255))));
        ASSERT_TRUE(cv::imwrite(blue, cv::Mat(48, 64, CV_8UC3, cv::Scalar(255, 0, 0))));
        images = "VWEBCAM_IMAGES=" + red + ":" + blue;
    }
    void TearDown() override {
        std::remove(red.c_str());
        std::remove(blue.c_str());
    }
    std::string red, blue, images;
};

TEST_F(PreloadForWine, ListsAndServesEveryDeviceThroughTheStandIn) {
    const std::vector<std::string> lines = RunProbe(
        images + " VWEBCAM_DEVICES=0,2 VWEBCAM_NAMES=Front,Back VWEBCAM_FRAMES_PER_IMAGE=2 VWEBCAM_FPS=15", 5, "0 1 2");
    // With two frames per image, five reads give red, red, blue, blue and then red again as the
    // sequence wraps. Each device starts at the first image. Names go by position in the device
    // list, so "Back" belongs to index 2, and index 1 was never configured.
    const std::vector<std::string> expected = {
        VWEBCAM_V4L2_PATH, "0 Front fps 15 64x48", "0 0 255", "0 0 255", "255 0 0", "255 0 0", "0 0 255",
        "1 none",          "2 Back fps 15 64x48",  "0 0 255", "0 0 255", "255 0 0", "255 0 0", "0 0 255",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(PreloadForWine, OutageRemovesEachCameraOnceForAWhile) {
    const std::vector<std::string> lines = RunProbe(images + " VWEBCAM_FPS=0 VWEBCAM_OUTAGE=3:0.5", 12, "0");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "0 Virtual webcam 0 fps 1000 64x48");
    // Three pictures, gone for half a second (reads 100 ms apart), then pictures again.
    std::string seen;
    for (std::size_t i = 2; i < lines.size(); ++i)
        seen += lines[i] == "gone" ? 'g' : 'p';
    EXPECT_EQ(seen.substr(0, 4), "pppg") << seen;
    // The first three reads are pictures and the failures start at position 3, so the distance
    // from there to the next picture is the number of failed reads. Half a second at 100 ms apiece
    // makes about five; asking for four leaves room for timing.
    const auto firstBack = seen.find('p', 3);
    ASSERT_NE(firstBack, std::string::npos) << seen;
    EXPECT_GE(firstBack - 3, 4u) << seen; // at least 400 ms of reads failing
    // No failure may follow once pictures are back, since the outage happens a single time.
    EXPECT_EQ(seen.find('g', firstBack), std::string::npos) << seen;
}

TEST_F(PreloadForWine, MalformedOutageLeavesNoDevice) {
    for (const char* setting : {"VWEBCAM_OUTAGE=3", "VWEBCAM_OUTAGE=0:1", "VWEBCAM_OUTAGE=3:-1"}) {
        SCOPED_TRACE(setting);
        const std::vector<std::string> lines = RunProbe(setting, 1, "0");
        // The message about the ignored configuration, the library's path and the answer for index
        // 0, in that order.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].rfind("vwebcam: configuration ignored: ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[2], "0 none");
    }
}

} // namespace
