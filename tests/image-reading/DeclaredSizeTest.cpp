// The size picture files declare, read from their headers alone.
#include "pictures/DeclaredSize.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

namespace {

TEST(DeclaredSize, EachFormatTheCodecsWriteStatesItsSize) {
    // cv::Mat takes rows first, so this is 37 wide and 23 high; unequal sides make a swapped width
    // and height fail.
    const cv::Mat picture(23, 37, CV_8UC3, cv::Scalar(10, 200, 90));
    for (const char* extension : {".png", ".jpg", ".bmp", ".tiff", ".webp", ".ppm", ".pgm"}) {
        SCOPED_TRACE(extension);
        cv::Mat written = picture;
        // PGM holds one gray channel, so it gets a single-channel picture of the same size.
        if (std::string(extension) == ".pgm") {
            written = cv::Mat(23, 37, CV_8UC1, cv::Scalar(128));
        }
        std::vector<unsigned char> encoded;
        ASSERT_TRUE(cv::imencode(extension, written, encoded));
        long long width = 0;
        long long height = 0;
        ASSERT_TRUE(vindrel::pictures::DeclaredSize(std::string(encoded.begin(), encoded.end()), width, height));
        EXPECT_EQ(width, 37);
        EXPECT_EQ(height, 23);
    }
}

TEST(DeclaredSize, CutOrUnknownHeadersSayNothing) {
    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(5, 5, CV_8UC1, cv::Scalar(0)), png));
    // The 20-byte PNG cut ends right after the width (bytes 16 to 19), so the height is missing.
    // The JPEG start stops after its first segment's length, before any frame header; its explicit
    // length 6 keeps the zero byte from ending the string.
    const std::string cases[] = {"",
                                 "\x89PNG",
                                 std::string(png.begin(), png.begin() + 20),
                                 "just some words",
                                 std::string("\xFF\xD8\xFF\xE0\x00\x10", 6),
                                 "BM"};
    for (const std::string& bytes : cases) {
        long long width = -1;
        long long height = -1;
        // The byte count tells the cases apart, as some hold unprintable bytes.
        EXPECT_FALSE(vindrel::pictures::DeclaredSize(bytes, width, height)) << bytes.size() << " bytes";
    }
}

} // namespace
