// vindrel-demo-frames: writes the demo's camera pictures, several codes one after
// the other with empty pictures between them, and the reports a scan must give.
#include "TestPictures.h"

#include <ZXing/BarcodeFormat.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vtest::Utf8;
using ZXing::BarcodeFormat;

struct Shot {
    std::string name;   // file name and caption
    cv::Mat symbol;     // empty: a picture without a code
    std::wstring text;  // what the reader gives back
    std::string format; // its format name with EAN support on
};

// In the guide window where it fits, as a user would hold it; centred otherwise.
cv::Mat Picture(const Shot& shot, cv::Size size) {
    cv::Mat frame;
    if (shot.symbol.empty()) {
        frame = vtest::BlankFrame(size);
    } else {
        try {
            frame = vtest::PlaceInGuide(shot.symbol, size);
        } catch (const std::invalid_argument&) {
            frame = vtest::PlaceOn(shot.symbol, size);
        }
    }
    cv::putText(frame, shot.name, cv::Point(16, size.height - 20), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                cv::Scalar(90, 90, 90), 1, cv::LINE_AA);
    return frame;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fputs("Usage: vindrel-demo-frames DIR\n"
                   "Writes DIR/NN-*.png (640x480, in showing order) and DIR/expected.tsv (one\n"
                   "TEXT<TAB>FORMAT line per code, UTF-8, in order), and prints the pictures'\n"
                   "paths joined by ':' as VWEBCAM_IMAGES takes them.\n",
                   argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 64;
    }
    const std::string dir = argv[1];
    try {
        const std::wstring eanMain = vtest::SampleText(BarcodeFormat::EAN13);
        const std::wstring addOn = L"52495";
        const std::wstring code128 = L"Vindrel 1.1";
        const std::wstring dataMatrix = L"Vindrel DataMatrix 42";
        const std::vector<Shot> shots = {
            {"no-code", {}, {}, {}},
            {"qrcode", vtest::RenderSymbol(BarcodeFormat::QRCode, vtest::NonAsciiText(), 4), vtest::NonAsciiText(),
             "QRCode"},
            {"no-code", {}, {}, {}},
            {"ean13-addon", vtest::RenderWithAddOn(BarcodeFormat::EAN13, eanMain, addOn, 2), eanMain + L" " + addOn,
             "EAN-13 Extention"},
            {"no-code", {}, {}, {}},
            {"code128", vtest::RenderSymbol(BarcodeFormat::Code128, code128, 2), code128, "Code128"},
            {"no-code", {}, {}, {}},
            {"datamatrix", vtest::RenderSymbol(BarcodeFormat::DataMatrix, dataMatrix, 6), dataMatrix, "DataMatrix"},
            // Ends empty, so that a scan over one pass, give or take a second, ends without a code.
            {"no-code", {}, {}, {}},
        };

        std::ofstream expected(dir + "/expected.tsv", std::ios::binary);
        std::string paths;
        int number = 0;
        for (const Shot& shot : shots) {
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "%02d-", number++);
            const std::string path = dir + "/" + prefix + shot.name + ".png";
            if (!cv::imwrite(path, Picture(shot, vtest::kVga))) {
                throw std::runtime_error("cannot write " + path);
            }
            paths += (paths.empty() ? "" : ":") + path;
            if (!shot.symbol.empty()) {
                expected << Utf8(shot.text) << '\t' << shot.format << '\n';
            }
        }
        if (!expected.flush()) {
            throw std::runtime_error("cannot write " + dir + "/expected.tsv");
        }
        std::printf("%s\n", paths.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vindrel-demo-frames: %s\n", e.what());
        return 1;
    }
    return 0;
}
