/*
 * Draws synthetic barcode pictures and converts them to several pixel layouts. Text goes through
 * the ZXing writer to become a grid of one pixel per module, which is enlarged by a whole factor,
 * given a white quiet zone and placed on a white three-channel frame. EAN/UPC add-ons are drawn
 * here bar by bar from digit tables and joined to the main symbol before the quiet zone is added.
 * Sizes stay in modules until they are multiplied by the module width in pixels. Nothing is kept
 * between calls, and requests that cannot be drawn, such as a symbol too large for its place, end
 * in std::invalid_argument.
 */
#include "TestPictures.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace vtest {

namespace {

using ZXing::BarcodeFormat;

constexpr int kBarModules = 40;
// The writer is told to leave no margin, so these two values are the only source of the white
// space around a symbol. Linear codes use the wider one at the sides and the matrix value above
// and below.
constexpr int kLinearQuietModules = 10;
constexpr int kMatrixQuietModules = 4;
// Printed add-ons leave this share of the bar height free above them for their digits.
constexpr int kAddOnTopFraction = 5;
constexpr int kAddOnGapModules = 9;

// BarcodeFormats is a set of bit flags and LinearCodes the union of the linear ones, so masking
// gives the format back only when it belongs to that union.
bool IsLinear(BarcodeFormat format) {
    return (ZXing::BarcodeFormats(BarcodeFormat::LinearCodes) & format) == format;
}

// One pixel per module, no quiet zone: 0 for a dark module, 255 for a light one.
cv::Mat Modules(BarcodeFormat format, const std::wstring& text,
                ZXing::CharacterSet encoding = ZXing::CharacterSet::Unknown) {
    // UTF-8 with its ECI reads back as any text, but is only asked for when needed so
    // plain texts carry no ECI, as most printed codes. Only the 2D writers use it.
    const bool ascii = std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
    ZXing::MultiFormatWriter writer(format);
    // A margin from the writer would count as modules here and add to the quiet zone put on later.
    writer.setMargin(0);
    if (encoding != ZXing::CharacterSet::Unknown) {
        writer.setEncoding(encoding);
    } else if (!ascii) {
        writer.setEncoding(ZXing::CharacterSet::UTF8);
    }
    // Asking for size 0 x 0 yields the writer's smallest picture, which is what makes one pixel
    // stand for one module.
    const ZXing::BitMatrix bits = writer.encode(text, 0, 0);
    // cv::Mat takes rows before columns, while BitMatrix::get takes x before y.
    cv::Mat modules(bits.height(), bits.width(), CV_8UC1);
    for (int y = 0; y < bits.height(); ++y) {
        for (int x = 0; x < bits.width(); ++x) {
            modules.at<uchar>(y, x) = bits.get(x, y) ? 0 : 255;
        }
    }
    return modules;
}

// The width grows by a factor, but `height` is the final height in pixels: linear codes are
// stretched to any bar height, while matrix codes must pass rows * module to keep their modules in
// proportion.
cv::Mat Scaled(const cv::Mat& modules, int module, int height) {
    if (module < 1) {
        throw std::invalid_argument("module must be at least one pixel");
    }
    cv::Mat scaled;
    // Nearest neighbour with a whole factor keeps the pixels at 0 or 255; interpolation would put
    // grey edges between modules.
    cv::resize(modules, scaled, cv::Size(modules.cols * module, height), 0, 0, cv::INTER_NEAREST);
    return scaled;
}

cv::Mat WithQuietZone(const cv::Mat& symbol, int sides, int topBottom) {
    cv::Mat padded;
    cv::copyMakeBorder(symbol, padded, topBottom, topBottom, sides, sides, cv::BORDER_CONSTANT, cv::Scalar(255));
    return padded;
}

// Add-on digit patterns, 7 modules each, '1' dark: L (odd parity) and G (even parity).
const char* const kLPatterns[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                    "0110001", "0101111", "0111011", "0110111", "0001011"};
// Each G pattern is the L pattern of the same digit inverted and read backwards: 0001101 becomes
// 1110010, then 0100111. An edit to one table has to keep that relation.
const char* const kGPatterns[10] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                                    "0111001", "0000101", "0010001", "0001001", "0010111"};
// Five-digit add-on: the checksum picks which digits use G.
const char* const kFiveDigitParity[10] = {"GGLLL", "GLGLL", "GLLGL", "GLLLG", "LGGLL",
                                          "LLGGL", "LLLGG", "LGLGL", "LGLLG", "LLGLG"};

// Returns the add-on as a string of '1' (dark) and '0' (light), one character per module: 20 for
// two digits (4 + 7 + 2 + 7) and 47 for five (4 + 5 * 7 + 4 * 2).
std::string AddOnModules(const std::wstring& digits) {
    std::vector<int> values;
    for (wchar_t c : digits) {
        // The values index the pattern tables below, so anything but 0-9 has to be refused first.
        if (c < L'0' || c > L'9') {
            throw std::invalid_argument("add-on digits must be 0-9");
        }
        values.push_back(static_cast<int>(c - L'0'));
    }
    std::string parity;
    if (values.size() == 2) {
        const char* const twoDigitParity[4] = {"LL", "LG", "GL", "GG"};
        // The two-digit number modulo 4 picks the parity: 53 % 4 is 1, so 5 is drawn with L and 3
        // with G.
        parity = twoDigitParity[(values[0] * 10 + values[1]) % 4];
    } else if (values.size() == 5) {
        // For 52495 this is 3 * (5 + 4 + 5) + 9 * (2 + 9) = 141, so the checksum is 1 and the
        // parity GLGLL. The checksum is not drawn as a digit; only the choice of patterns carries
        // it.
        const int checksum = (3 * (values[0] + values[2] + values[4]) + 9 * (values[1] + values[3])) % 10;
        parity = kFiveDigitParity[checksum];
    } else {
        throw std::invalid_argument("an add-on has 2 or 5 digits");
    }
    std::string modules = "1011";
    for (size_t i = 0; i < values.size(); ++i) {
        // The separator stands between digits only, so none follows the last one.
        if (i > 0) {
            modules += "01";
        }
        modules += parity[i] == 'L' ? kLPatterns[values[i]] : kGPatterns[values[i]];
    }
    return modules;
}

cv::Mat OnWhite(cv::Size size) {
    return cv::Mat(size, CV_8UC3, cv::Scalar(255, 255, 255));
}

} // namespace

// Each format listed here has a case in SampleText; one added without it makes SampleText throw.
std::vector<BarcodeFormat> WritableFormats() {
    return {BarcodeFormat::Aztec,   BarcodeFormat::Codabar,    BarcodeFormat::Code39, BarcodeFormat::Code93,
            BarcodeFormat::Code128, BarcodeFormat::DataMatrix, BarcodeFormat::EAN8,   BarcodeFormat::EAN13,
            BarcodeFormat::ITF,     BarcodeFormat::PDF417,     BarcodeFormat::QRCode, BarcodeFormat::UPCA,
            BarcodeFormat::UPCE};
}

std::wstring SampleText(BarcodeFormat format) {
    switch (format) {
    case BarcodeFormat::Aztec:
        return L"Vindrel Aztec 42";
    case BarcodeFormat::Codabar:
        return L"31117013206375"; // the writer adds the A...A guards, the reader drops them
    case BarcodeFormat::Code39:
        return L"VINDREL-39";
    case BarcodeFormat::Code93:
        return L"VINDREL 93";
    case BarcodeFormat::Code128:
        return L"Vindrel-128";
    case BarcodeFormat::DataMatrix:
        return L"Vindrel DataMatrix";
    case BarcodeFormat::EAN8:
        // The EAN and UPC samples include their check digit. Here 9638507 weighted 3, 1, 3, ...
        // sums to 86, which leaves 4 as the last digit.
        return L"96385074";
    case BarcodeFormat::EAN13:
        return L"4006381333931";
    case BarcodeFormat::ITF:
        return L"30712345000010";
    case BarcodeFormat::PDF417:
        return L"Vindrel PDF417";
    case BarcodeFormat::QRCode:
        return L"https://vindrel.example/qr?id=7";
    case BarcodeFormat::UPCA:
        return L"036000291452";
    case BarcodeFormat::UPCE:
        return L"01234565";
    default:
        throw std::invalid_argument(std::string("no writer for ") + ZXing::ToString(format));
    }
}

// An EAN-13 symbol is 95 modules wide, so at 3 pixels a module it comes out (95 + 2 * 10) * 3 =
// 345 wide and (40 + 2 * 4) * 3 = 144 high.
cv::Mat RenderSymbol(BarcodeFormat format, const std::wstring& text, int module) {
    const cv::Mat modules = Modules(format, text);
    if (IsLinear(format)) {
        return WithQuietZone(Scaled(modules, module, kBarModules * module), kLinearQuietModules * module,
                             kMatrixQuietModules * module);
    }
    return WithQuietZone(Scaled(modules, module, modules.rows * module), kMatrixQuietModules * module,
                         kMatrixQuietModules * module);
}

cv::Mat RenderWithAddOn(BarcodeFormat format, const std::wstring& mainText, const std::wstring& addOnDigits,
                        int module) {
    if (format != BarcodeFormat::EAN8 && format != BarcodeFormat::EAN13 && format != BarcodeFormat::UPCA &&
        format != BarcodeFormat::UPCE) {
        throw std::invalid_argument("only EAN/UPC symbols take an add-on");
    }
    const cv::Mat main = Modules(format, mainText);
    const std::string addOn = AddOnModules(addOnDigits);
    const int barHeight = kBarModules * module;

    cv::Mat symbol(barHeight, (main.cols + kAddOnGapModules + static_cast<int>(addOn.size())) * module, CV_8UC1,
                   cv::Scalar(255));
    // The scaled symbol has exactly the size and type of this region, so copyTo writes into
    // `symbol` itself instead of allocating a new picture.
    Scaled(main, module, barHeight).copyTo(symbol(cv::Rect(0, 0, main.cols * module, barHeight)));
    // At 2 pixels a module the bars are 80 high and the add-on starts 16 below their top; both end
    // on the same bottom line.
    const int addOnTop = barHeight / kAddOnTopFraction;
    for (size_t i = 0; i < addOn.size(); ++i) {
        if (addOn[i] == '1') {
            const int x = (main.cols + kAddOnGapModules + static_cast<int>(i)) * module;
            symbol(cv::Rect(x, addOnTop, module, barHeight - addOnTop)).setTo(0);
        }
    }
    return WithQuietZone(symbol, kLinearQuietModules * module, kMatrixQuietModules * module);
}

cv::Mat BlankFrame(cv::Size size) {
    return OnWhite(size);
}

cv::Mat PlaceAt(const cv::Mat& symbol, cv::Point topLeft, cv::Size size) {
    const cv::Rect where(topLeft, symbol.size());
    // Clipping to the picture changes the rectangle as soon as part of it lies outside, negative
    // corners included.
    if ((where & cv::Rect(cv::Point(0, 0), size)) != where) {
        throw std::invalid_argument("the symbol does not fit on the picture there");
    }
    cv::Mat frame = OnWhite(size);
    if (symbol.channels() == 1) {
        cv::cvtColor(symbol, frame(where), cv::COLOR_GRAY2BGR);
    } else {
        symbol.copyTo(frame(where));
    }
    return frame;
}

// A symbol larger than the picture is refused by PlaceAt.
cv::Mat PlaceOn(const cv::Mat& symbol, cv::Size size) {
    return PlaceAt(symbol, {(size.width - symbol.cols) / 2, (size.height - symbol.rows) / 2}, size);
}

// This is the area the four tinted bands of ReferenceOverlay leave free: x from 100 to 499, y from
// 100 to 349. The two have to change together.
cv::Rect GuideWindow() {
    return {100, 100, 400, 250};
}

cv::Mat PlaceInGuide(const cv::Mat& symbol, cv::Size size) {
    const cv::Rect guide = GuideWindow();
    // Must come before the clamping, since std::clamp is undefined when its lower bound exceeds
    // the upper one.
    if (symbol.cols > guide.width || symbol.rows > guide.height) {
        throw std::invalid_argument("the symbol is larger than the guide window");
    }
    // As near the picture's centre as the guide allows: the Aztec and DataMatrix
    // detectors search outwards from there.
    const int x = std::clamp((size.width - symbol.cols) / 2, guide.x, guide.x + guide.width - symbol.cols);
    // A 200 x 200 symbol on a 1280 x 720 picture would be centred at (540, 260); the guide pulls
    // it back to (300, 150).
    const int y = std::clamp((size.height - symbol.rows) / 2, guide.y, guide.y + guide.height - symbol.rows);
    return PlaceAt(symbol, {x, y}, size);
}

cv::Mat CodeFrame(BarcodeFormat format, const std::wstring& text, cv::Size size) {
    return PlaceOn(RenderSymbol(format, text), size);
}

cv::Mat BinaryCodeFrame(const std::string& bytes, cv::Size size) {
    // Latin-1 is the byte mode's own character set: each character one byte, no ECI.
    std::wstring asLatin1;
    // Going through unsigned char keeps bytes from 0x80 up in the range 0 to 255; a signed char
    // would widen to a negative or huge character.
    for (const char byte : bytes) {
        asLatin1 += static_cast<wchar_t>(static_cast<unsigned char>(byte));
    }
    const cv::Mat modules = Modules(BarcodeFormat::QRCode, asLatin1, ZXing::CharacterSet::ISO8859_1);
    return PlaceOn(
        WithQuietZone(Scaled(modules, 4, modules.rows * 4), kMatrixQuietModules * 4, kMatrixQuietModules * 4), size);
}

std::string BinaryPayload() {
    // The length is given because the first byte is NUL, where a plain C string would already end.
    // Neither 0x85 on its own nor 0xff is valid UTF-8.
    return std::string("\x00\x85\xff", 3);
}

cv::Mat ConvertFrame(const cv::Mat& bgr, PixelLayout layout) {
    if (bgr.type() != CV_8UC3) {
        throw std::invalid_argument("ConvertFrame takes a CV_8UC3 picture");
    }
    cv::Mat converted;
    switch (layout) {
    case PixelLayout::Gray8:
        cv::cvtColor(bgr, converted, cv::COLOR_BGR2GRAY);
        break;
    case PixelLayout::Bgr8:
        // A plain assignment would share the pixels with `bgr`, so that drawing on one changed the
        // other.
        converted = bgr.clone();
        break;
    case PixelLayout::Bgrx8:
        cv::cvtColor(bgr, converted, cv::COLOR_BGR2BGRA);
        break;
    case PixelLayout::TwoChannel8: {
        cv::Mat gray;
        cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
        const cv::Mat planes[] = {gray, cv::Mat(gray.size(), CV_8UC1, cv::Scalar(255))};
        cv::merge(planes, 2, converted);
        break;
    }
    case PixelLayout::Bgr16:
        // 257 maps the full 8-bit range onto the full 16-bit one: 255 * 257 = 65535, and 0x80
        // becomes 0x8080.
        bgr.convertTo(converted, CV_16UC3, 257.0);
        break;
    }
    return converted;
}

std::string Utf8(const std::wstring& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Made unsigned at its own width first, so that a signed wchar_t is not sign-extended into
        // the wider type.
        auto c = static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
        // 16-bit wchar_t (Windows) holds UTF-16: a surrogate pair is one character.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half
                // is then skipped, or it would be written a second time.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // The lead byte announces the length and each following byte carries six bits: U+00FC
        // becomes C3 BC, U+6771 becomes E6 9D B1 and U+1F600 becomes F0 9F 98 80.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring NonAsciiText() {
    // Covers all four lengths Utf8 can write, from plain letters to a character beyond U+FFFF, and
    // makes Modules choose UTF-8.
    return L"Gr\u00FC\u00DFe, \u6771\u4EAC \U0001F600";
}

cv::Mat NonAsciiFrame(cv::Size size) {
    return PlaceOn(RenderSymbol(BarcodeFormat::QRCode, NonAsciiText(), 4), size);
}

} // namespace vtest
