// Pictures handed out by CameraController::RequestCapture belong to their holder:
// no later read may write into them. Invisible through the exports, which copy.
#include "LogFolder.h"
#include "WebcamPicture.h"
#include "camera/CameraController.h"
#include "virtual_webcam.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vtest::Serve;

cv::Mat Noise(int seed) {
    cv::Mat picture(480, 640, CV_8UC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
    return picture;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// How a holder keeps a picture it got: the Mat itself, a header copy while the
// original is dropped, or only a region of it.
struct Holding {
    const char* name;
    cv::Rect region;
    std::function<cv::Mat(cv::Mat&)> keep; // may drop what it was given
};

void PrintTo(const Holding& holding, std::ostream* os) {
    *os << holding.name;
}

const cv::Rect kWhole(0, 0, 640, 480);
const cv::Rect kRegion(200, 150, 64, 48);

class HeldPicture : public ::testing::TestWithParam<Holding> {
protected:
    void SetUp() override {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
    }
    void TearDown() override { vwebcam::Reset(); }

    vtest::LogFolder log;
};

TEST_P(HeldPicture, KeepsItsPixelsAcrossLaterReads) {
    const Holding& holding = GetParam();
    const std::vector<cv::Mat> served = {Noise(1), Noise(2), Noise(3), Noise(4)};
    Serve(0, served[0]);
    CameraController camera(0, {}, *vindrel_media_table(VINDREL_MEDIA_ABI));

    std::vector<cv::Mat> held;
    for (std::size_t i = 0; i < served.size(); ++i) {
        Serve(0, served[i]);
        cv::Mat picture;
        camera.RequestCapture(picture);
        ASSERT_TRUE(Same(picture, served[i])) << "read " << i;
        held.push_back(holding.keep(picture));
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(Same(held[i], served[i](holding.region))) << "picture " << i << " changed under its holder";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, HeldPicture,
                         ::testing::Values(Holding{"Mat", kWhole, [](cv::Mat& picture) { return picture; }},
                                           Holding{"HeaderCopy", kWhole,
                                                   [](cv::Mat& picture) {
                                                       cv::Mat copy = picture;
                                                       picture.release();
                                                       return copy;
                                                   }},
                                           Holding{"Region", kRegion,
                                                   [](cv::Mat& picture) {
                                                       cv::Mat part = picture(kRegion);
                                                       picture.release();
                                                       return part;
                                                   }}),
                         [](const ::testing::TestParamInfo<Holding>& item) { return std::string(item.param.name); });

// The same Mat handed back in is refilled, not the holder's old buffer: a caller
// that reuses its variable still never writes into a picture it gave away.
TEST_F(HeldPicture, ReusedTargetDoesNotTouchAPictureGivenAway) {
    const cv::Mat first = Noise(10);
    const cv::Mat second = Noise(11);
    Serve(0, first);
    CameraController camera(0, {}, *vindrel_media_table(VINDREL_MEDIA_ABI));
    cv::Mat target;
    camera.RequestCapture(target);
    const cv::Mat givenAway = target;
    Serve(0, second);
    camera.RequestCapture(target);
    EXPECT_TRUE(Same(target, second));
    EXPECT_TRUE(Same(givenAway, first));
    EXPECT_NE(target.data, givenAway.data);
}

} // namespace
