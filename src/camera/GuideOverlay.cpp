#include "GuideOverlay.h"

#include <opencv2/imgproc.hpp>

namespace vindrel {
namespace {

const cv::Scalar kTint(255, 153, 51, 0);
const cv::Scalar kHintColour(0, 0, 255, 0);
constexpr const char* kHint = "Keep your code within below Window for Best Results";

} // namespace

cv::Mat ComposeGuideOverlay(cv::Mat image, bool mirror) {
    cv::Mat result;
    if (mirror) {
        cv::flip(image, result, 1);
    } else {
        result = image;
    }
    // Every band is cut out before any pixel changes, so a picture too small for
    // the guide geometry fails untouched.
    const cv::Rect bands[] = {
        {0, 0, result.cols, 100},
        {0, 100, 100, result.rows - 100},
        {100, 350, 400, result.rows - 350},
        {500, 100, result.cols - 500, result.rows - 100},
    };
    cv::Mat regions[4];
    cv::Mat patches[4];
    for (int i = 0; i < 4; ++i) {
        regions[i] = cv::Mat(result, bands[i]);
        patches[i] = cv::Mat(regions[i].size(), CV_8UC3, kTint);
    }
    for (int i = 0; i < 4; ++i) {
        cv::addWeighted(patches[i], 0.2, regions[i], 0.8, 0.0, regions[i], -1);
    }
    cv::putText(result, kHint, cv::Point(100, 90), cv::FONT_HERSHEY_SIMPLEX, 0.5, kHintColour, 1, cv::LINE_AA, false);
    return result;
}

} // namespace vindrel
