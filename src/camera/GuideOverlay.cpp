/*
 * Turns a camera picture into the preview picture: tint around a fixed clear rectangle, optional
 * left-right flip, hint text on top. Compose does the drawing row by row, while ComposeApart puts
 * a copy in front of it when the caller's pixels must stay untouched. Both take their output
 * pixels from a small pool whose buffers are recycled by reference count.
 */
#include "GuideOverlay.h"

#include "GuidePixels.h"

#include <opencv2/imgproc.hpp>

#include <cstddef>
#include <cstdint>

namespace vindrel {
namespace {

// The guide window, left clear; everything around it is tinted.
constexpr int kGuideLeft = 100;
constexpr int kGuideRight = 500;
constexpr int kGuideTop = 100;
constexpr int kGuideBottom = 350;

const cv::Scalar kHintColour(0, 0, 255, 0);
constexpr const char* kHint = "Keep your code within below Window for Best Results";
const cv::Point kHintOrigin(100, 90);
constexpr std::ptrdiff_t kPixelBytes = 3;

bool HeldOnlyHere(const cv::Mat& buffer) {
    // Pairs with the release of the last other holder, on whatever thread that was.
    return buffer.u != nullptr && __atomic_load_n(&buffer.u->refcount, __ATOMIC_ACQUIRE) == 1;
}

} // namespace

cv::Mat GuideOverlay::MirrorBuffer(cv::Size size) {
    for (cv::Mat& buffer : buffers) {
        if (buffer.empty() || HeldOnlyHere(buffer)) {
            // Keeps the existing allocation when size and type already match, so a steady picture
            // size allocates nothing. The returned header raises the count to 2, which keeps the
            // buffer out of reuse until the caller's copies are gone.
            buffer.create(size, CV_8UC3);
            return buffer;
        }
    }
    // Every buffer is still held elsewhere: this picture gets one of its own.
    return cv::Mat(size, CV_8UC3);
}

void GuideOverlay::CheckFits(const cv::Mat& image) {
    CV_Assert(image.dims == 2 && image.cols >= kGuideRight && image.rows >= kGuideBottom);
    CV_Assert(image.type() == CV_8UC3);
}

cv::Mat GuideOverlay::ComposeApart(const cv::Mat& image, bool mirror) {
    if (mirror) {
        return Compose(image, true);
    }
    // Checked before the copy: with another pixel type, copyTo would reallocate `own` and leave
    // the pooled buffer.
    CheckFits(image);
    cv::Mat own = MirrorBuffer(image.size());
    image.copyTo(own);
    return Compose(own, false);
}

cv::Mat GuideOverlay::Compose(const cv::Mat& image, bool mirror) {
    CheckFits(image);
    cv::Mat result = mirror ? MirrorBuffer(image.size()) : image;
    const int width = image.cols;
    const int leftWidth = kGuideLeft;
    const int guideWidth = kGuideRight - kGuideLeft;
    // Zero for a picture exactly 500 wide.
    const int rightWidth = width - kGuideRight;
    for (int y = 0; y < image.rows; ++y) {
        const std::uint8_t* source = image.ptr(y);
        std::uint8_t* target = result.ptr(y);
        const bool besideGuide = y >= kGuideTop && y < kGuideBottom;
        if (!mirror) {
            if (besideGuide) {
                TintRun(target, leftWidth);
                TintRun(target + kPixelBytes * kGuideRight, rightWidth);
            } else {
                TintRun(target, width);
            }
        } else if (besideGuide) {
            // Target x comes from source x' = width - 1 - x.
            MirrorRun(source + kPixelBytes * (width - kGuideLeft), target, leftWidth, true);
            // For width 640, target columns 100 to 499 come from source columns 539 down to 140,
            // which is rightWidth.
            MirrorRun(source + kPixelBytes * rightWidth, target + kPixelBytes * kGuideLeft, guideWidth, false);
            MirrorRun(source, target + kPixelBytes * kGuideRight, rightWidth, true);
        } else {
            MirrorRun(source, target, width, true);
        }
    }
    // Drawn after the flip, so the text stays readable; its baseline at row 90 sits 10 rows above
    // the clear window.
    cv::putText(result, kHint, kHintOrigin, cv::FONT_HERSHEY_SIMPLEX, 0.5, kHintColour, 1, cv::LINE_AA, false);
    return result;
}

} // namespace vindrel
