// Draws a camera picture holding one QR code: make-code-picture OUT.png TEXT, where
// each "\0" in TEXT (backslash, zero) stands for a NUL character (ASCII only); or
// make-code-picture --binary OUT.png HEX, whose payload is the bytes HEX spells.
#include "TestPictures.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <string>

namespace {

bool FromHex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &value) != 1) {
            return false;
        }
        bytes += static_cast<char>(value);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--binary") {
        std::string bytes;
        if (!FromHex(argv[3], bytes)) {
            std::fputs("make-code-picture: HEX is pairs of hexadecimal digits\n", stderr);
            return 64;
        }
        return cv::imwrite(argv[2], vtest::BinaryCodeFrame(bytes)) ? 0 : 1;
    }
    if (argc != 3) {
        std::fputs("usage: make-code-picture OUT.png TEXT | --binary OUT.png HEX\n", stderr);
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
