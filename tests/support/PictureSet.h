// The camera-like pictures the library's picture reading is measured on against other
// readers (bench/compare_readers.sh): 640x480 to 4000x3000, six codes each (QR, Code 128,
// EAN-13, DataMatrix, PDF417, Code 39), upright and turned, under uneven light, blur and
// sensor noise. Each picture is the same whenever and wherever it is drawn.
#pragma once

#include <ZXing/BarcodeFormat.h>

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace vtest {

struct SetCode {
    ZXing::BarcodeFormat format;
    std::wstring text;
};

struct SetPicture {
    std::string name; // pNN-WxH.jpg
    cv::Mat gray;     // CV_8UC1, before JPEG compression
    std::vector<SetCode> codes;
};

// Pictures 1 to kSetPictures: four of each size, smallest first. `noise` other than 0
// draws the same picture under other sensor noise.
inline constexpr int kSetPictures = 20;
SetPicture DrawSetPicture(int number, unsigned noise = 0);

} // namespace vtest
