// Draws a camera picture holding one QR code: make-code-picture OUT.png TEXT, where
// each "\0" in TEXT (backslash, zero) stands for a NUL character. ASCII only.
#include "TestPictures.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: make-code-picture OUT.png TEXT\n", stderr);
        return 64;
    }
    const std::string given = argv[2];
    std::wstring text;
    for (const char c : given) {
        text += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    for (std::size_t at = text.find(L"\\0"); at != std::wstring::npos; at = text.find(L"\\0", at + 1)) {
        text.replace(at, 2, 1, L'\0');
    }
    return cv::imwrite(argv[1], vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, text)) ? 0 : 1;
}
