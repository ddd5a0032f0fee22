// The preview composition written the plain way: a mirrored copy, a tint patch per band
// filled afresh, OpenCV's weighted sum, the hint. What the library's own composition must
// equal byte for byte on every 8-bit BGR picture of at least 500 x 350.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace vtest {

// Unmirrored, draws into `image` and returns it; mirrored, leaves it unchanged.
inline cv::Mat ReferenceOverlay(cv::Mat image, bool mirror) {
    cv::Mat result;
    if (mirror) {
        cv::flip(image, result, 1);
    } else {
        result = image;
    }
    const cv::Rect bands[] = {
        {0, 0, result.cols, 100},
        {0, 100, 100, result.rows - 100},
        {100, 350, 400, result.rows - 350},
        {500, 100, result.cols - 500, result.rows - 100},
    };
    for (const cv::Rect& band : bands) {
        cv::Mat region(result, band);
        const cv::Mat patch(region.size(), CV_8UC3, cv::Scalar(255, 153, 51, 0));
        cv::addWeighted(patch, 0.2, region, 0.8, 0.0, region, -1);
    }
    cv::putText(result, "Keep your code within below Window for Best Results", cv::Point(100, 90),
                cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 255, 0), 1, cv::LINE_AA, false);
    return result;
}

} // namespace vtest
