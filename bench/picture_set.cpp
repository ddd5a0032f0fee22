// Writes the pictures the readers are compared on (tests/support/PictureSet.h) as JPEGs,
// and a manifest of what each holds (FILE<TAB>FORMAT<TAB>TEXT, one line per code).
// Usage: picture_set FOLDER [NOISE [COUNT]]: the set under another sensor noise (a
// seed, 0 for the set's own), its first COUNT pictures only.
#include "PictureSet.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::cerr << "Usage: picture_set FOLDER [NOISE [COUNT]]\n";
        return 2;
    }
    const std::string folder = argv[1];
    const unsigned noise = argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 0;
    const int count = argc > 3 ? std::stoi(argv[3]) : vtest::kSetPictures;
    std::ofstream manifest(folder + "/manifest.tsv");
    for (int number = 1; number <= std::min(count, vtest::kSetPictures); ++number) {
        const vtest::SetPicture picture = vtest::DrawSetPicture(number, noise);
        cv::Mat colour;
        cv::cvtColor(picture.gray, colour, cv::COLOR_GRAY2BGR);
        cv::imwrite(folder + "/" + picture.name, colour, {cv::IMWRITE_JPEG_QUALITY, 85});
        for (const vtest::SetCode& code : picture.codes) {
            manifest << picture.name << '\t' << ZXing::ToString(code.format) << '\t' << Narrow(code.text) << '\n';
        }
    }
    return 0;
}
