// The picture the preview shows: the guide window left clear, everything around it
// tinted, the hint above it, mirrored on request. Reached through the camera
// controller, since no export hands the composed picture back as pixels.
#include "ControllerTest.h"
#include "XWindow.h"

#include "camera/CameraController.h"
#include "log/Logger.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Covers columns 100 to 499 and rows 100 to 349, since contains() leaves out the right and bottom
// edges. A picture therefore needs at least 500x350 pixels.
const cv::Rect kGuide{100, 100, 400, 250};
// The left end of the text's baseline, as putText takes it, ten rows above the guide.
const cv::Point kHintOrigin{100, 90};
// Has to equal the drawn text exactly: it is both measured for HintBox and drawn as the reference
// for the strokes.
constexpr const char* kHint = "Keep your code within below Window for Best Results";
const cv::Vec3b kTintedBlack{51, 31, 10}; // 0.2 * (255, 153, 51), BGR

// Where the hint may have put pixels, antialiasing included.
cv::Rect HintBox() {
    int baseline = 0;
    const cv::Size text = cv::getTextSize(kHint, cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, &baseline);
    // Two pixels of margin on each side. The bottom edge comes to 90 + 2 + baseline, so the box
    // stays clear of the guide at row 100 as long as the baseline is at most 8.
    return {kHintOrigin.x - 2, kHintOrigin.y - text.height - 2, text.width + 4, text.height + baseline + 4};
}

// Pixels the red hint dominates. Plain loops here and below: OpenCV's parallel loops
// synchronise inside a library ThreadSanitizer cannot see into.
cv::Mat RedMask(const cv::Mat& bgr) {
    cv::Mat mask(bgr.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            // Channels are promoted to int, so the difference can go negative without wrapping.
            // Pure hint red (0, 0, 255) passes with 255 and 255; tinted black, with red 10, fails
            // the first test.
            if (p[2] >= 150 && p[2] - std::max(p[0], p[1]) >= 100) {
                mask.at<uchar>(y, x) = 255;
            }
        }
    }
    return mask;
}

// Asymmetric left to right and top to bottom, never red, no two columns alike.
cv::Mat GradientPicture(cv::Size size = {640, 480}) {
    cv::Mat picture(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // Blue runs from 0 in the first column to 255 in the last, so the width must be at
            // least 2. Red stays at 60, about 58 once tinted, far below what RedMask counts.
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x * 255 / (size.width - 1)), static_cast<uchar>(y / 2), 60);
        }
    }
    return picture;
}

cv::Vec3b Tinted(const cv::Vec3b& original) {
    const double tint[3] = {255, 153, 51};
    cv::Vec3b out;
    for (int c = 0; c < 3; ++c) {
        out[c] = cv::saturate_cast<uchar>(0.8 * original[c] + 0.2 * tint[c]);
    }
    return out;
}

// Allows one step per channel, for blends that round differently from Tinted.
bool Near(const cv::Vec3b& a, const cv::Vec3b& b) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(a[c] - b[c]) > 1) {
            return false;
        }
    }
    return true;
}

class GuideWindow : public ptest::ControllerTest {};

// The parameter is the mirror setting. WithParamInterface is used because GuideWindow already
// brings in ::testing::Test, and TestWithParam would add a second copy of that base.
class GuideWindowEitherMirroring : public GuideWindow, public ::testing::WithParamInterface<bool> {};

// Black looks the same mirrored, so one set of exact expectations serves both settings.
TEST_P(GuideWindowEitherMirroring, BlackPictureKeepsTheWindowAndTintsTheRest) {
    camera->SetPreviewMirrorOnOff(GetParam());
    const cv::Mat black(480, 640, CV_8UC3, cv::Scalar::all(0));

    // Cloned because without mirroring the controller draws on the picture it is given.
    const cv::Mat out = camera->AddGuideWindow(black.clone());

    ASSERT_EQ(out.size(), black.size());
    ASSERT_EQ(out.type(), CV_8UC3);
    const cv::Rect hint = HintBox();
    ASSERT_LE(hint.br().y, kGuide.y) << "the hint reaches into the guide window";
    // Wrong pixels are counted and checked once at the end; an EXPECT per pixel could print up to
    // 307,200 failures.
    int wrongInside = 0;
    int wrongOutside = 0;
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            const cv::Vec3b p = out.at<cv::Vec3b>(y, x);
            if (kGuide.contains({x, y})) {
                wrongInside += p != cv::Vec3b(0, 0, 0);
            } else if (!hint.contains({x, y})) {
                wrongOutside += p != kTintedBlack;
            }
        }
    }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);
    // The hint covers only part of its box; what it leaves is tinted too.
    EXPECT_EQ(out.at<cv::Vec3b>(hint.y, hint.x), kTintedBlack);
    // Guards against a missing hint, which the loop above would not notice because it skips the
    // box.
    EXPECT_GT(cv::countNonZero(RedMask(out(hint))), 100);
}

INSTANTIATE_TEST_SUITE_P(Mirroring, GuideWindowEitherMirroring, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& named) { return named.param ? "On" : "Off"; });

TEST_F(GuideWindow, MirroringComposesAMirroredCopyWithAReadableHint) {
    camera->SetPreviewMirrorOnOff(true);
    const cv::Mat input = GradientPicture();
    // A deep copy: plain cv::Mat assignment would share the pixels, and the comparison below could
    // never fail.
    const cv::Mat before = input.clone();

    const cv::Mat out = camera->AddGuideWindow(input);

    EXPECT_EQ(cv::norm(input, before, cv::NORM_INF), 0) << "the camera's picture was drawn on";
    const cv::Rect hint = HintBox();
    int wrongInside = 0;
    int wrongOutside = 0;
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            // The guide keeps its place in the output while the picture is flipped beneath it:
            // output columns 100 to 499 show input columns 539 down to 140.
            const cv::Vec3b mirrored = before.at<cv::Vec3b>(y, out.cols - 1 - x);
            const cv::Vec3b p = out.at<cv::Vec3b>(y, x);
            if (kGuide.contains({x, y})) {
                wrongInside += p != mirrored;
            } else if (!hint.contains({x, y})) {
                // Only blended pixels get the tolerance; inside the guide they must be exact
                // copies.
                wrongOutside += !Near(p, Tinted(mirrored));
            }
        }
    }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);

    // The hint is drawn after mirroring: its strokes match plain text at (100, 90).
    cv::Mat reference(out.size(), CV_8UC3, cv::Scalar::all(0));
    cv::putText(reference, kHint, kHintOrigin, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 255), 1, cv::LINE_AA);
    const cv::Mat expected = RedMask(reference);
    const cv::Mat seen = RedMask(out);
    cv::Mat differing;
    cv::bitwise_xor(expected, seen, differing);
    // Makes sure the reference has enough strokes for the ten percent limit below to mean
    // something.
    EXPECT_GT(cv::countNonZero(expected), 300);
    // Antialiased edges blend with different backgrounds in the two pictures, so some pixels cross
    // RedMask's thresholds in only one of them. With 400 expected pixels, 40 may differ.
    EXPECT_LE(cv::countNonZero(differing), cv::countNonZero(expected) / 10);
    const cv::Rect strokes = cv::boundingRect(seen);
    EXPECT_NEAR(strokes.x, kHintOrigin.x, 3);
    // Letters such as p and y reach below the baseline, hence the wider tolerance.
    EXPECT_NEAR(strokes.br().y, kHintOrigin.y, 5);
    // The intersection equals the strokes only when none lies outside the box, the area the loop
    // above skipped.
    EXPECT_TRUE((strokes & hint) == strokes) << "hint strokes at " << strokes;
}

TEST_F(GuideWindow, WithoutMirroringTheCameraPictureItselfCarriesTintAndHint) {
    camera->SetPreviewMirrorOnOff(false);
    cv::Mat input = GradientPicture();
    const cv::Mat before = input.clone();

    const cv::Mat out = camera->AddGuideWindow(input);

    // Same buffer, not just equal pixels: the result is the input itself.
    EXPECT_EQ(out.data, input.data);
    EXPECT_EQ(input.at<cv::Vec3b>(0, 0), Tinted(before.at<cv::Vec3b>(0, 0)));
    EXPECT_EQ(input.at<cv::Vec3b>(479, 639), Tinted(before.at<cv::Vec3b>(479, 639)));
    // NORM_INF is the largest difference in any channel, so 0 means the guide area is unchanged.
    EXPECT_EQ(cv::norm(input(kGuide), before(kGuide), cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(RedMask(input(HintBox()))), 100);
}

// 100 + 400 = 500 columns and 100 + 250 = 350 rows: the guide touches the right and bottom edges.
// cv::Mat takes the rows first.
TEST_F(GuideWindow, SmallestPictureTheGuideFits) {
    camera->SetPreviewMirrorOnOff(false);
    const cv::Mat input(350, 500, CV_8UC3, cv::Scalar::all(0));

    cv::Mat out;
    ASSERT_NO_THROW(out = camera->AddGuideWindow(input));

    // reshape(1) splits the three channels into single values, as countNonZero accepts one channel
    // only.
    EXPECT_EQ(cv::countNonZero(out(kGuide).reshape(1)), 0);
    // Row 99 lies just above the guide's last column, and column 99 just left of its last row, so
    // an edge off by one shows here.
    EXPECT_EQ(out.at<cv::Vec3b>(99, 499), kTintedBlack);
    EXPECT_EQ(out.at<cv::Vec3b>(349, 99), kTintedBlack);
}

struct TooSmall {
    int width;
    int height;
    bool mirror;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TooSmall. Failures then read "499x480 mirrored" instead of raw bytes.
void PrintTo(const TooSmall& t, std::ostream* os) {
    *os << t.width << "x" << t.height << (t.mirror ? " mirrored" : "");
}

class GuideWindowTooSmall : public GuideWindow, public ::testing::WithParamInterface<TooSmall> {};

TEST_P(GuideWindowTooSmall, ThrowsAndLeavesThePictureUntouched) {
    camera->SetPreviewMirrorOnOff(GetParam().mirror);
    // A width of 0 stands for an empty cv::Mat.
    const cv::Mat input = GetParam().width > 0 ? GradientPicture({GetParam().width, GetParam().height}) : cv::Mat();
    const cv::Mat before = input.clone();

    // The exception must come before any drawing; a tint applied first would show in the
    // comparison below.
    EXPECT_THROW(camera->AddGuideWindow(input), cv::Exception);

    if (!input.empty()) {
        EXPECT_EQ(cv::norm(input, before, cv::NORM_INF), 0);
    }
}

// One column short, one row short, and empty, each with and without mirroring, as the two settings
// draw on different pictures.
INSTANTIATE_TEST_SUITE_P(Pictures, GuideWindowTooSmall,
                         ::testing::Values(TooSmall{499, 480, false}, TooSmall{640, 349, false},
                                           TooSmall{499, 349, false}, TooSmall{499, 480, true},
                                           TooSmall{640, 349, true}, TooSmall{0, 0, false}, TooSmall{0, 0, true}));

// Each call logs the value it replaces: 1 from the initial state, then 0. Had StopPreview switched
// mirroring back on, the second entry would be 1.
TEST_F(GuideWindow, MirrorSwitchLogsThePreviousValueAndStopPreviewKeepsIt) {
    const ptest::DisplayKeepAlive desktop;
    vindrel::Logger::Instance().SetEnabled(true);

    camera->SetPreviewMirrorOnOff(false);
    camera->SetPreviewSettings({100, 100}, {640, 480});
    camera->StopPreview();
    EXPECT_FALSE(camera->isPreviewMirror.load());
    camera->SetPreviewMirrorOnOff(true);

    EXPECT_EQ(log.TextsOf("CameraController::SetPreviewMirrorOnOff"),
              (std::vector<std::string>{"isPreviewMirror: 1", "isPreviewMirror: 0"}));
    EXPECT_EQ(log.TextsOf("CameraController::StopPreview").size(), 1u);
    // The logger is one instance for the whole process, so it is switched off again for the tests
    // that follow.
    vindrel::Logger::Instance().SetEnabled(false);
}

} // namespace
