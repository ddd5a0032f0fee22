// Following a linear symbol from the few lines the reader saw to its whole extent, and
// painting it over so that the next reading finds the others.
#include "decoder/LinearSymbols.h"
#include "decoder/EvenLight.h"

#include "TestPictures.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <climits>

namespace {

vindrel::LumPicture LumOf(const cv::Mat& gray) {
    vindrel::LumPicture lum;
    lum.width = gray.cols;
    lum.height = gray.rows;
    lum.pixels.assign(gray.data, gray.data + gray.total());
    return lum;
}

// A Code 128 of 40 modules' height at (100, 150) on a 640x480 page.
struct Page {
    cv::Mat gray{480, 640, CV_8UC1, cv::Scalar(255)};
    cv::Rect bars;
    Page() {
        const cv::Mat symbol = vtest::RenderSymbol(ZXing::BarcodeFormat::Code128, L"FOLLOW-ME", 2);
        symbol.copyTo(gray(cv::Rect(100, 150, symbol.cols, symbol.rows)));
        // The bars: the rows and columns the symbol's dark pixels span.
        cv::Mat dark;
        cv::threshold(gray, dark, 128, 255, cv::THRESH_BINARY_INV);
        bars = cv::boundingRect(dark);
    }
};

TEST(LinearSymbols, ALineOfTheSymbolIsFollowedToItsWholeHeightCornersInOrder) {
    const Page page;
    const int middle = page.bars.y + page.bars.height / 2;
    const int left = page.bars.x;
    const int right = page.bars.x + page.bars.width - 1;
    // What the reader reports: two neighbouring lines, left to right.
    const std::array<int, 8> found = {left, middle, right, middle, right, middle + 1, left, middle + 1};
    const std::array<int, 8> extent = vindrel::LinearSymbolExtent(LumOf(page.gray), found);
    EXPECT_NEAR(extent[1], page.bars.y, 2) << "top-left";
    EXPECT_NEAR(extent[3], page.bars.y, 2) << "top-right";
    EXPECT_NEAR(extent[5], page.bars.y + page.bars.height - 1, 2) << "bottom-right";
    EXPECT_NEAR(extent[7], page.bars.y + page.bars.height - 1, 2) << "bottom-left";
    EXPECT_EQ(extent[0], left);
    EXPECT_EQ(extent[2], right);
    // Read right to left (upside down), its top is the picture's bottom.
    const std::array<int, 8> reversed = {right, middle, left, middle, left, middle - 1, right, middle - 1};
    const std::array<int, 8> turned = vindrel::LinearSymbolExtent(LumOf(page.gray), reversed);
    EXPECT_NEAR(turned[1], page.bars.y + page.bars.height - 1, 2);
    EXPECT_NEAR(turned[7], page.bars.y, 2);
}

TEST(LinearSymbols, PaintingOverLeavesNoBarAndNothingElseTouched) {
    Page page;
    cv::rectangle(page.gray, cv::Rect(20, 20, 30, 30), cv::Scalar(0), cv::FILLED); // a neighbour
    vindrel::LumPicture lum = LumOf(page.gray);
    const cv::Rect& b = page.bars;
    const std::array<int, 8> corners = {b.x, b.y, b.br().x - 1, b.y, b.br().x - 1, b.br().y - 1, b.x, b.br().y - 1};
    vindrel::PaintOver(lum, corners);
    const cv::Mat painted(lum.height, lum.width, CV_8UC1, lum.pixels.data());
    double darkest = 0;
    cv::minMaxLoc(painted(b), &darkest);
    EXPECT_GT(darkest, 200);
    EXPECT_EQ(painted.at<unsigned char>(30, 30), 0);
}

TEST(LinearSymbols, CornersOffThePictureAreClipped) {
    vindrel::LumPicture lum = LumOf(cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)));
    for (const std::array<int, 8>& corners : {
             std::array<int, 8>{-100, -100, 1000, -100, 1000, 1000, -100, 1000},
             std::array<int, 8>{INT_MAX / 2, 5, INT_MAX / 2 + 10, 5, INT_MAX / 2 + 10, 9, INT_MAX / 2, 9},
             std::array<int, 8>{-5, -5, -5, -5, -5, -5, -5, -5},
         }) {
        vindrel::PaintOver(lum, corners);
        EXPECT_NO_FATAL_FAILURE(vindrel::LinearSymbolExtent(lum, corners));
    }
}

TEST(LinearSymbols, ATurnedViewMapsBackOntoThePicture) {
    const vindrel::LumPicture lum = LumOf(cv::Mat(300, 400, CV_8UC1, cv::Scalar(255)));
    for (const double degrees : {45.0, -45.0, 0.0}) {
        for (const double scale : {1.0, 1.5}) {
            const vindrel::PictureView view = vindrel::TurnedView(lum, degrees, scale);
            // The view's middle is the picture's middle; its corners hold every picture corner.
            const std::array<int, 8> middle = {view.picture.width / 2, view.picture.height / 2, 0, 0, 0, 0, 0, 0};
            const std::array<int, 8> mapped = vindrel::ToPicture(view, middle);
            EXPECT_NEAR(mapped[0], 200, 1) << degrees << " " << scale;
            EXPECT_NEAR(mapped[1], 150, 1) << degrees << " " << scale;
            EXPECT_GE(view.picture.width, static_cast<int>(400 * scale * (degrees == 0.0 ? 1.0 : 0.99)));
        }
    }
}

// Light falling off to the left and a shadow: the paper comes out white everywhere, the
// bars and the shadow below the reader's fixed threshold, as they were.
TEST(LinearSymbols, EvenedLightWhitensThePaperAndKeepsDarkWhatIsDark) {
    Page page;
    cv::rectangle(page.gray, cv::Rect(400, 300, 200, 150), cv::Scalar(20), cv::FILLED); // the shadow
    cv::Mat lit;
    page.gray.convertTo(lit, CV_32F);
    for (int x = 0; x < lit.cols; ++x) {
        lit.col(x) *= 0.45 + 0.5 * x / lit.cols;
    }
    cv::Mat dim;
    lit.convertTo(dim, CV_8U);
    const vindrel::LumPicture evened = vindrel::EvenedLight(LumOf(dim));
    const cv::Mat out(evened.height, evened.width, CV_8UC1, const_cast<unsigned char*>(evened.pixels.data()));
    double paperLeast = 0;
    cv::Mat paperMask = page.gray == 255;
    cv::minMaxLoc(out, &paperLeast, nullptr, nullptr, nullptr, paperMask);
    EXPECT_GE(paperLeast, 235);
    double barsMost = 0;
    cv::minMaxLoc(out, nullptr, &barsMost, nullptr, nullptr, page.gray == 0);
    EXPECT_LE(barsMost, 110);
    EXPECT_LT(out.at<unsigned char>(375, 500), 127);
    EXPECT_TRUE(vindrel::EvenedLight(vindrel::LumPicture{}).pixels.empty());
}

} // namespace
