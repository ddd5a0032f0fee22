// A test over the linked virtual webcam: OpenCV skips the back-ends that cannot see
// its devices, and every test starts and ends with none.
#pragma once

#include "virtual_webcam.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vwebcamtest {

class WebcamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Skips back-ends that cannot see the device; keeps opens fast and quiet.
        setenv("OPENCV_VIDEOIO_PRIORITY_GPHOTO2", "0", 0);
        setenv("OPENCV_VIDEOIO_PRIORITY_GSTREAMER", "0", 0);
    }
    void SetUp() override { vwebcam::Reset(); }
    void TearDown() override { vwebcam::Reset(); }
};

// What a shell command prints (stdout; stderr too when it says 2>&1).
inline std::string CommandOutput(const std::string& command) {
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return "popen failed";
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out))
        text += buffer;
    pclose(out);
    return text;
}

} // namespace vwebcamtest
