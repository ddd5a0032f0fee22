// Writes the pictures the readers are compared on (tests/support/PictureSet.h) as JPEGs,
// and a manifest of what each holds (FILE<TAB>FORMAT<TAB>TEXT, one line per code).
#include "PictureSet.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: picture_set FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    std::ofstream manifest(folder + "/manifest.tsv");
    for (int number = 1; number <= vtest::kSetPictures; ++number) {
        const vtest::SetPicture picture = vtest::DrawSetPicture(number);
        cv::Mat colour;
        cv::cvtColor(picture.gray, colour, cv::COLOR_GRAY2BGR);
        cv::imwrite(folder + "/" + picture.name, colour, {cv::IMWRITE_JPEG_QUALITY, 85});
        for (const vtest::SetCode& code : picture.codes) {
            manifest << picture.name << '\t' << ZXing::ToString(code.format) << '\t' << Narrow(code.text) << '\n';
        }
    }
    return 0;
}
