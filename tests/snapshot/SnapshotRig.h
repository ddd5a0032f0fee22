// A gateway with its log on, opened on a virtual webcam serving a chosen picture, and a
// folder for the pictures it saves.
#pragma once

#include "LogFolder.h"
#include "vindrel/vindrel.h"
#include "virtual_webcam.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace stest {

namespace fs = std::filesystem;

inline void Show(const cv::Mat& picture) {
    ASSERT_EQ(picture.type(), CV_8UC3);
    vwebcam::SetFrame(0, picture.cols, picture.rows, picture.data, picture.step);
}

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
        shots = fs::path(log.StateFolder()) / "shots";
        fs::create_directories(shots);
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
    }
    void TearDown() override {
        qr_destroy_gateway(gateway);
        vwebcam::Reset();
    }

    // Opens the camera on `picture` (its size is fixed from then on) and switches the log on.
    void Open(const cv::Mat& picture) {
        Show(picture);
        qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
        // The first read of a stream takes two pictures (OpenCV drops one); take it
        // unlogged and unsaved, so that counts start from a running stream.
        qr_get_current_preview(gateway, "");
        qr_logs_enable(gateway, 1);
        vwebcam::ResetStats(0);
    }

    std::vector<std::string> SavedFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(shots)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::vector<std::string> PreviewLog() const { return log.TextsOf("MediaGateway::GetCurrentPreview"); }

    vtest::LogFolder log;
    fs::path shots;
    void* gateway = nullptr;
};

} // namespace stest
