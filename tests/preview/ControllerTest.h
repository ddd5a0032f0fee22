// A camera controller on virtual camera 0, for tests of the preview picture from inside.
#pragma once

#include "LogFolder.h"
#include "virtual_webcam.h"

#include "camera/CameraController.h"

#include <gtest/gtest.h>

#include <memory>

namespace ptest {

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
        camera = std::make_unique<CameraController>(0, CaptureRequest{}, *vindrel_media_table(VINDREL_MEDIA_ABI));
    }
    void TearDown() override {
        camera.reset();
        vwebcam::Reset();
    }

    vtest::LogFolder log;
    std::unique_ptr<CameraController> camera;
};

} // namespace ptest
