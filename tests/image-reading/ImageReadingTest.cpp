// Reading pictures the host already has: every code, its place, and what a host sees
// for bad arguments and for pictures that kill the reader.
#include "vindrel/vindrel.h"

#include "PictureSet.h"
#include "StderrCapture.h"
#include "TestPictures.h"
#include "WorkerTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The strings and the vector are copies, so they can be examined after the read has returned. The
// corners are four x, y pairs in a flat list of eight numbers.
struct Found {
    std::string text;
    std::string format;
    std::vector<int> corners;
};

// The user pointer must be a std::vector<Found>. The text is built from its length, not up to the
// first zero byte, so a code with a zero inside arrives whole. Results are appended, so a caller
// that reuses its vector has to clear it first.
void Collect(const qr_code* code, void* user) {
    auto* found = static_cast<std::vector<Found>*>(user);
    found->push_back({std::string(code->text, static_cast<std::size_t>(code->text_length)), code->format,
                      std::vector<int>(code->corners, code->corners + 8)});
}

// Two codes side by side on a 640x480 white picture, with the rectangles they occupy.
struct TwoCodes {
    cv::Mat bgr;
    cv::Rect qr;
    cv::Rect code128;
};

TwoCodes TwoCodesPicture() {
    TwoCodes two;
    const cv::Mat qr = vtest::RenderSymbol(ZXing::BarcodeFormat::QRCode, L"left code", 4);
    const cv::Mat bars = vtest::RenderSymbol(ZXing::BarcodeFormat::Code128, L"RIGHT-128", 2);
    two.bgr = vtest::BlankFrame();
    two.qr = cv::Rect(cv::Point(20, 100), qr.size());
    // The bars are placed by their right edge, which ends at x = 620 whatever width the renderer
    // gives them.
    two.code128 = cv::Rect(cv::Point(620 - bars.cols, 200), bars.size());
    cv::Mat qrBgr;
    cv::Mat barsBgr;
    // The symbols are single-channel while the picture has three. Without the conversion copyTo
    // would allocate a new matrix for the temporary region header, and the picture itself would
    // stay blank.
    cv::cvtColor(qr, qrBgr, cv::COLOR_GRAY2BGR);
    cv::cvtColor(bars, barsBgr, cv::COLOR_GRAY2BGR);
    qrBgr.copyTo(two.bgr(two.qr));
    barsBgr.copyTo(two.bgr(two.code128));
    return two;
}

// Looks codes up by text, so the tests do not depend on the order in which codes are reported. The
// pointer leads into the vector and is valid only until that changes; null means the text was not
// found.
const Found* FindText(const std::vector<Found>& found, const std::string& text) {
    for (const Found& code : found) {
        if (code.text == text) {
            return &code;
        }
    }
    return nullptr;
}

// Every corner lies in the symbol's rectangle, grown by a few pixels of slack.
void ExpectCornersIn(const Found& code, const cv::Rect& where) {
    // Four pixels are added on each side. Rect::contains leaves out the right and bottom edge, so
    // a symbol at x = 20 with a width of 100 accepts corners from x = 16 to 123.
    const cv::Rect slack(where.x - 4, where.y - 4, where.width + 8, where.height + 8);
    for (int i = 0; i < 8; i += 2) {
        EXPECT_TRUE(slack.contains(cv::Point(code.corners[i], code.corners[i + 1])))
            << code.text << " corner " << i / 2 << " at " << code.corners[i] << "," << code.corners[i + 1]
            << " outside " << where;
    }
    // Top-left, top-right, bottom-right, bottom-left: clockwise on an upright symbol.
    EXPECT_LT(code.corners[0], code.corners[2]);
    // Index 1 is the y of the first corner and index 5 the y of the third, so together with the x
    // check above this fails for a list that starts at another corner.
    EXPECT_LT(code.corners[1], code.corners[5]);
}

struct Layout {
    const char* name;
    int pixelFormat;
    int channels;
    int conversion; // from BGR, -1 none
};

// The reference picture is BGR, so only that entry needs no conversion. Each channel count must
// match what its conversion produces, because Packed() computes the row length from it.
const Layout kLayouts[] = {
    {"gray", QR_PIXELS_GRAY, 1, cv::COLOR_BGR2GRAY}, {"bgr", QR_PIXELS_BGR, 3, -1},
    {"rgb", QR_PIXELS_RGB, 3, cv::COLOR_BGR2RGB},    {"bgra", QR_PIXELS_BGRA, 4, cv::COLOR_BGR2BGRA},
    {"rgba", QR_PIXELS_RGBA, 4, cv::COLOR_BGR2RGBA},
};

// The picture in `layout`, each row followed by `padding` bytes of noise.
std::vector<unsigned char> Packed(const cv::Mat& bgr, const Layout& layout, int padding, int& stride) {
    cv::Mat converted = bgr;
    if (layout.conversion >= 0) {
        cv::cvtColor(bgr, converted, layout.conversion);
    }
    const int rowBytes = converted.cols * layout.channels;
    // For a picture 640 pixels wide, gray with padding 3 gives 643 bytes a row, and BGR with
    // padding 64 gives 1920 + 64 = 1984.
    stride = rowBytes + padding;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(stride) * converted.rows, 0x5A);
    for (int y = 0; y < converted.rows; ++y) {
        // Only the pixel bytes are copied, so the padding keeps its 0x5A fill. A reader that took
        // the rows as adjacent would mix the fill into the picture and shift each following row.
        std::memcpy(bytes.data() + static_cast<std::size_t>(y) * stride, converted.ptr(y), rowBytes);
    }
    return bytes;
}

TEST(ReadImage, EveryCodeWithItsPlaceInEachLayoutAndStride) {
    const TwoCodes two = TwoCodesPicture();
    for (const Layout& layout : kLayouts) {
        // Padding 3 makes strides such as 643 or 2563, which are no multiple of four, so a reader
        // that assumes aligned rows is noticed as well.
        for (const int padding : {0, 3, 64}) {
            SCOPED_TRACE(std::string(layout.name) + " padding " + std::to_string(padding));
            int stride = 0;
            const std::vector<unsigned char> pixels = Packed(two.bgr, layout, padding, stride);
            std::vector<Found> found;
            // The count is asserted, not just expected, because the lookups below make sense only
            // when both codes came through.
            ASSERT_EQ(qr_read_image(pixels.data(), two.bgr.cols, two.bgr.rows, stride, layout.pixelFormat, false,
                                    Collect, &found),
                      2);
            ASSERT_EQ(found.size(), 2u);
            const Found* qr = FindText(found, "left code");
            const Found* bars = FindText(found, "RIGHT-128");
            ASSERT_NE(qr, nullptr);
            ASSERT_NE(bars, nullptr);
            EXPECT_EQ(qr->format, "QRCode");
            EXPECT_EQ(bars->format, "Code128");
            ExpectCornersIn(*qr, two.qr);
            ExpectCornersIn(*bars, two.code128);
        }
    }
}

// Symbols of both kinds on one larger picture, the linear ones found on many lines and
// at several scales: each code once, its corners in order around it.
TEST(ReadImage, EveryKindOnALargePictureEachOnce) {
    struct Placed {
        ZXing::BarcodeFormat format;
        std::wstring text;
        const char* utf8;
        cv::Point at;
        int module;
    };
    const Placed symbols[] = {
        {ZXing::BarcodeFormat::QRCode, L"page QR", "page QR", {60, 60}, 5},
        {ZXing::BarcodeFormat::Code128, L"PAGE-128", "PAGE-128", {700, 60}, 3},
        {ZXing::BarcodeFormat::EAN13, L"4006381333931", "4006381333931", {80, 480}, 3},
        {ZXing::BarcodeFormat::DataMatrix, L"page DM", "page DM", {590, 310}, 5},
        // Far from the middle, where the reader looks for these by itself.
        {ZXing::BarcodeFormat::DataMatrix, L"corner DM", "corner DM", {1100, 620}, 4},
        // The same code twice: two symbols, not one seen twice.
        {ZXing::BarcodeFormat::EAN13, L"4006381333931", "4006381333931", {860, 480}, 3},
    };
    cv::Mat page(vtest::kHd, CV_8UC3, cv::Scalar::all(255));
    std::vector<cv::Rect> places;
    for (const Placed& symbol : symbols) {
        cv::Mat drawn;
        cv::cvtColor(vtest::RenderSymbol(symbol.format, symbol.text, symbol.module), drawn, cv::COLOR_GRAY2BGR);
        places.emplace_back(symbol.at, drawn.size());
        drawn.copyTo(page(places.back()));
    }
    std::vector<Found> found;
    ASSERT_EQ(qr_read_image(page.data, page.cols, page.rows, static_cast<int>(page.step[0]), QR_PIXELS_BGR, false,
                            Collect, &found),
              6);
    for (std::size_t i = 0; i < std::size(symbols); ++i) {
        SCOPED_TRACE(symbols[i].utf8);
        const auto match = std::find_if(found.begin(), found.end(), [&](const Found& code) {
            const cv::Point middle((code.corners[0] + code.corners[4]) / 2, (code.corners[1] + code.corners[5]) / 2);
            return code.text == symbols[i].utf8 && places[i].contains(middle);
        });
        ASSERT_NE(match, found.end());
        EXPECT_EQ(match->format, ZXing::ToString(symbols[i].format));
        ExpectCornersIn(*match, places[i]);
        // Bottom-left below top-left, bottom-right right of it: the whole height, not a line.
        EXPECT_GE(match->corners[7] - match->corners[1], places[i].height / 2);
        EXPECT_LT(match->corners[6], match->corners[4]);
    }
}

// EAN-13s of two pixels a module under blur, beside darker symbols on the same rows and
// under light falling off to one side: where the reader's one threshold per row loses
// them or shifts their edges into another valid code. The comparison set's smallest
// pictures, and some of them under other noise (each a misread once).
TEST(ReadImage, ThinEan13sBesideOtherSymbolsAreReadAndNotMisread) {
    struct Case {
        int picture;
        unsigned noise;
    };
    for (const Case& c : {Case{1, 0}, Case{2, 0}, Case{3, 0}, Case{4, 0}, Case{2, 1}, Case{2, 23}, Case{2, 57}}) {
        const vtest::SetPicture picture = vtest::DrawSetPicture(c.picture, c.noise);
        SCOPED_TRACE(picture.name + " noise " + std::to_string(c.noise));
        std::vector<unsigned char> jpeg;
        ASSERT_TRUE(cv::imencode(".jpg", picture.gray, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85}));
        const cv::Mat gray = cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
        std::vector<Found> found;
        EXPECT_GE(qr_read_image(gray.data, gray.cols, gray.rows, static_cast<int>(gray.step[0]), QR_PIXELS_GRAY, false,
                                Collect, &found),
                  1);
        std::vector<std::string> held;
        for (const vtest::SetCode& code : picture.codes) {
            held.push_back(ZXing::ToString(code.format) + std::string(" ") +
                           std::string(code.text.begin(), code.text.end()));
        }
        const std::string ean = held[2];
        bool eanRead = false;
        for (const Found& code : found) {
            const std::string read = code.format + " " + code.text;
            EXPECT_NE(std::find(held.begin(), held.end(), read), held.end()) << "misread: " << read;
            eanRead = eanRead || read == ean;
        }
        EXPECT_TRUE(eanRead) << ean;
    }
}

// Shared memory this process has mapped, in kB.
long SharedMemoryKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssShmem:", 0) == 0) {
            return std::stol(line.substr(9));
        }
    }
    return -1;
}

// The copy of a large picture the helper read is given back, not kept for the thread's life.
TEST(ReadImage, ALargePictureLeavesNoCopyBehind) {
    const cv::Mat large = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"large", cv::Size(4000, 3000));
    const long before = SharedMemoryKb();
    ASSERT_GE(before, 0);
    ASSERT_EQ(qr_read_image(large.data, large.cols, large.rows, static_cast<int>(large.step[0]), QR_PIXELS_BGR, false,
                            nullptr, nullptr),
              1);
    // The picture alone is 35,156 kB.
    EXPECT_LT(SharedMemoryKb() - before, 4096);
}

TEST(ReadImage, BadArgumentsGiveMinusOneAndNoCall) {
    const cv::Mat picture = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"never read");
    const unsigned char* pixels = picture.data;
    struct Case {
        const char* what;
        const unsigned char* pixels;
        int width, height, stride, pixelFormat;
    };
    const Case cases[] = {
        {"null pixels", nullptr, 640, 480, 1920, QR_PIXELS_BGR},
        {"width 0", pixels, 0, 480, 1920, QR_PIXELS_BGR},
        {"height 0", pixels, 640, 0, 1920, QR_PIXELS_BGR},
        {"negative width", pixels, -640, 480, 1920, QR_PIXELS_BGR},
        {"negative height", pixels, 640, -1, 1920, QR_PIXELS_BGR},
        {"stride one byte short", pixels, 640, 480, 1919, QR_PIXELS_BGR},
        {"stride 0", pixels, 640, 480, 0, QR_PIXELS_BGR},
        {"negative stride", pixels, 640, 480, -1920, QR_PIXELS_BGR},
        {"stride short for four channels", pixels, 640, 480, 1920, QR_PIXELS_BGRA},
        {"row wider than an int", pixels, 0x40000000, 1, 0x7fffffff, QR_PIXELS_RGBA},
        // Far larger than the buffer: refused before a byte of it is read.
        {"more than 2^28 pixels", pixels, 20000, 20000, 20000, QR_PIXELS_GRAY},
        {"one row past 2^28 pixels", pixels, 16384, 16385, 16384 * 3, QR_PIXELS_BGR},
        {"layout 5", pixels, 640, 480, 1920, 5},
        {"layout -1", pixels, 640, 480, 1920, -1},
    };
    for (const Case& c : cases) {
        std::vector<Found> found;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(qr_read_image(c.pixels, c.width, c.height, c.stride, c.pixelFormat, false, Collect, &found), -1)
            << c.what;
        EXPECT_TRUE(found.empty()) << c.what;
        // Nothing copied, nothing sent: far below what copying even one large picture takes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.what;
    }
}

TEST(ReadImage, NoCodeGivesZeroAndNullCallbackStillCounts) {
    const cv::Mat blank = vtest::BlankFrame();
    std::vector<Found> found;
    // Zero means a picture that was read and holds no code, as distinct from the -1 for bad
    // arguments. step[0] is the matrix's own row length in bytes, which is what the stride
    // argument takes.
    EXPECT_EQ(qr_read_image(blank.data, blank.cols, blank.rows, static_cast<int>(blank.step[0]), QR_PIXELS_BGR, false,
                            Collect, &found),
              0);
    EXPECT_TRUE(found.empty());
    const cv::Mat code = vtest::CodeFrame(ZXing::BarcodeFormat::DataMatrix, L"no callback");
    EXPECT_EQ(qr_read_image(code.data, code.cols, code.rows, static_cast<int>(code.step[0]), QR_PIXELS_BGR, false,
                            nullptr, nullptr),
              1);
}

TEST(ReadImage, TextsKeepZeroBytesAndNonAsciiAsUtf8) {
    // The length has to be given: built from the bare literal, the string would end at the zero
    // and hold only "a". The expected value below needs its 3 for the same reason.
    const std::wstring withZero(L"a\0b", 3);
    const cv::Mat zero = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, withZero);
    std::vector<Found> found;
    ASSERT_EQ(qr_read_image(zero.data, zero.cols, zero.rows, static_cast<int>(zero.step[0]), QR_PIXELS_BGR, false,
                            Collect, &found),
              1);
    EXPECT_EQ(found[0].text, std::string("a\0b", 3));
    const cv::Mat wide = vtest::NonAsciiFrame();
    // Collect appends, so without this found[0] would still be the text of the first picture.
    found.clear();
    ASSERT_EQ(qr_read_image(wide.data, wide.cols, wide.rows, static_cast<int>(wide.step[0]), QR_PIXELS_BGR, false,
                            Collect, &found),
              1);
    EXPECT_EQ(found[0].text, vtest::Utf8(vtest::NonAsciiText()));
}

TEST(ReadImage, EanSupportNamesAndReadsTheAddOn) {
    const cv::Mat symbol = vtest::RenderWithAddOn(ZXing::BarcodeFormat::EAN13, L"4006381333931", L"12345");
    const cv::Mat picture = vtest::PlaceOn(symbol);
    // The same picture is read twice. Without EAN support the add-on is left out and 13 digits
    // remain; with it a space and the five add-on digits follow, 19 characters in all. The format
    // names are compared letter for letter, spelling included.
    const struct {
        bool ean;
        const char* text;
        const char* format;
    } cases[] = {{false, "4006381333931", "EAN-13"}, {true, "4006381333931 12345", "EAN-13 Extention"}};
    for (const auto& c : cases) {
        std::vector<Found> found;
        ASSERT_EQ(qr_read_image(picture.data, picture.cols, picture.rows, static_cast<int>(picture.step[0]),
                                QR_PIXELS_BGR, c.ean, Collect, &found),
                  1)
            << "ean " << c.ean;
        EXPECT_EQ(found[0].text, c.text);
        EXPECT_EQ(found[0].format, c.format);
    }
}

// The call is counted before the throw, so the counter shows how often the callback was entered
// even though it never returns normally.
void ThrowingCallback(const qr_code* code, void* user) {
    ++*static_cast<int*>(user);
    throw std::runtime_error(code->text);
}

TEST(ReadImage, ACallbackThatThrowsLosesOnlyItsCode) {
    const TwoCodes two = TwoCodesPicture();
    int calls = 0;
    // The result stays 2 and both calls happen: the first exception neither reaches the host nor
    // keeps the second code from being delivered, and a thrown code still counts as found.
    EXPECT_EQ(qr_read_image(two.bgr.data, two.bgr.cols, two.bgr.rows, static_cast<int>(two.bgr.step[0]), QR_PIXELS_BGR,
                            false, ThrowingCallback, &calls),
              2);
    EXPECT_EQ(calls, 2);
}

// The head of a real PNG with its header's size replaced (the header's checksum then no
// longer fits, which only a decoder that got that far would notice).
std::string HugePng(std::uint32_t width, std::uint32_t height) {
    std::vector<unsigned char> png;
    cv::imencode(".png", cv::Mat(8, 8, CV_8UC1, cv::Scalar(255)), png);
    std::string bytes(png.begin(), png.end());
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(16 + i)] = static_cast<char>(width >> (24 - 8 * i));
        bytes[static_cast<std::size_t>(20 + i)] = static_cast<char>(height >> (24 - 8 * i));
    }
    return bytes;
}

// A real JPEG whose frame header declares another size.
std::string HugeJpeg(std::uint32_t width, std::uint32_t height) {
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(255)), jpeg);
    std::string bytes(jpeg.begin(), jpeg.end());
    for (std::size_t at = 2; at + 9 < bytes.size();) {
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xC0 || marker == 0xC2) {
            bytes[at + 5] = static_cast<char>(height >> 8);
            bytes[at + 6] = static_cast<char>(height);
            bytes[at + 7] = static_cast<char>(width >> 8);
            bytes[at + 8] = static_cast<char>(width);
            break;
        }
        at += 2 + (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
                   static_cast<unsigned char>(bytes[at + 3]));
    }
    return bytes;
}

class ReadImageFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the six X characters, so the pattern must be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/vindrel-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = folder + "/" + name;
        // The stream is a temporary that is closed at the end of this statement, so the bytes are
        // in the file before a test passes the path on.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string Fifo(const std::string& name) {
        const std::string path = folder + "/" + name;
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        return path;
    }

    std::string Link(const std::string& name, const std::string& target) {
        const std::string path = folder + "/" + name;
        fs::create_symlink(target, path);
        return path;
    }

    std::string folder;
};

TEST_F(ReadImageFile, PictureFilesOfSeveralFormats) {
    const TwoCodes two = TwoCodesPicture();
    for (const char* extension : {".png", ".bmp", ".jpg", ".tiff"}) {
        SCOPED_TRACE(extension);
        const std::string path = folder + "/codes" + extension;
        // imwrite picks the file format from the extension. JPEG is lossy, so its pixels differ
        // slightly from the drawn ones, yet the same corner limits apply.
        ASSERT_TRUE(cv::imwrite(path, two.bgr));
        std::vector<Found> found;
        ASSERT_EQ(qr_read_image_file(path.c_str(), false, Collect, &found), 2);
        const Found* qr = FindText(found, "left code");
        ASSERT_NE(qr, nullptr);
        ExpectCornersIn(*qr, two.qr);
        EXPECT_NE(FindText(found, "RIGHT-128"), nullptr);
    }
    // A gray picture file is read as well.
    const std::string gray = folder + "/gray.png";
    cv::Mat grayPicture;
    cv::cvtColor(two.bgr, grayPicture, cv::COLOR_BGR2GRAY);
    ASSERT_TRUE(cv::imwrite(gray, grayPicture));
    EXPECT_EQ(qr_read_image_file(gray.c_str(), false, nullptr, nullptr), 2);
}

// Names of every script, as UTF-8 bytes and as wide text: the file is the one named.
TEST_F(ReadImageFile, UnicodeNamesNarrowAndWide) {
    const std::string folderUtf8 = folder + "/J\xc3\xbcrgen \xe6\x9d\xb1\xe4\xba\xac"; // Jürgen 東京
    ASSERT_TRUE(fs::create_directory(folderUtf8));
    const std::string path = folderUtf8 + "/Gr\xc3\xbc\xc3\x9f"
                                          "e \xf0\x9f\x98\x80.png"; // Grüße 😀
    ASSERT_TRUE(cv::imwrite(path, vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"named")));
    std::vector<Found> found;
    EXPECT_EQ(qr_read_image_file(path.c_str(), false, Collect, &found), 1);
    const std::wstring wide =
        std::wstring(folder.begin(), folder.end()) + L"/J\u00fcrgen \u6771\u4eac/Gr\u00fc\u00dfe \U0001F600.png";
    EXPECT_EQ(qr_read_image_file_w(wide.c_str(), false, Collect, &found), 1);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(FindText(found, "named"), nullptr);
    for (const wchar_t* bad : {L"", static_cast<const wchar_t*>(nullptr)}) {
        EXPECT_EQ(qr_read_image_file_w(bad, false, Collect, &found), -1);
    }
    const std::wstring missing = std::wstring(folder.begin(), folder.end()) + L"/missing \u6771.png";
    EXPECT_EQ(qr_read_image_file_w(missing.c_str(), false, Collect, &found), -1);
    EXPECT_EQ(found.size(), 2u);
}

TEST_F(ReadImageFile, WhatIsNoPictureGivesMinusOne) {
    const std::string png = folder + "/code.png";
    ASSERT_TRUE(cv::imwrite(png, vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"cut")));
    std::string head;
    {
        std::ifstream in(png, std::ios::binary);
        head.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing file", folder + "/missing.png"},
        {"empty path", ""},
        {"folder", folder},
        {"empty file", Write("empty.png", "")},
        {"text", Write("notes.png", "just some words, no picture\n")},
        {"cut picture", Write("cut.png", head.substr(0, 40))},
        // Opening either by name would block for a writer, or read without end.
        {"FIFO", Fifo("pipe.png")},
        {"link to an endless device", Link("zero.png", "/dev/zero")},
        {"link to a FIFO", Link("piped.png", Fifo("pipe2.png"))},
        // A few bytes declaring gigapixels: refused before anything is decoded.
        {"PNG of 20000 x 20000", Write("huge.png", HugePng(20000, 20000))},
        {"PNG of 32000 x 32000", Write("huger.png", HugePng(32000, 32000))},
        {"JPEG of 65000 x 65000", Write("huge.jpg", HugeJpeg(65000, 65000))},
    };
    for (const auto& c : cases) {
        std::vector<Found> found;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(qr_read_image_file(c.path.c_str(), false, Collect, &found), -1) << c.what;
        EXPECT_TRUE(found.empty()) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.what;
    }
    EXPECT_EQ(qr_read_image_file(nullptr, false, Collect, nullptr), -1);
}

// A picture (or file) that makes the reader abort costs the helper: -2, the host lives,
// writes at most the helper's one line, and the very next picture is read, by a fresh
// helper, though two faults in a row make it rest.
TEST(ReadImageFault, APictureThatKillsTheReaderGivesMinusTwo) {
    SKIP_WITHOUT_ABORT_FIXTURES();
    const std::string file = std::string(VINDREL_ABORT_FIXTURES) + "/databar-expanded-3_01.png";
    const cv::Mat photo = cv::imread(file, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    const cv::Mat code = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"after the fault");
    vtest::StderrCapture errors;
    const auto start = std::chrono::steady_clock::now();
    std::vector<Found> found;
    EXPECT_EQ(qr_read_image_file(file.c_str(), false, Collect, &found), -2);
    EXPECT_EQ(qr_read_image(photo.data, photo.cols, photo.rows, static_cast<int>(photo.step[0]), QR_PIXELS_BGR, false,
                            Collect, &found),
              -2);
    EXPECT_TRUE(found.empty());
    ASSERT_EQ(qr_read_image(code.data, code.cols, code.rows, static_cast<int>(code.step[0]), QR_PIXELS_BGR, false,
                            Collect, &found),
              1);
    EXPECT_EQ(found[0].text, "after the fault");
    // A batch with aborting files in between reads every good one.
    const std::string good = std::string(::testing::TempDir()) + "/vindrel-good.png";
    ASSERT_TRUE(cv::imwrite(good, code));
    for (const std::string& path : {file, file, good, file, file, good}) {
        EXPECT_EQ(qr_read_image_file(path.c_str(), false, nullptr, nullptr), path == good ? 1 : -2) << path;
    }
    std::remove(good.c_str());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const std::string written = errors.Finish();
    // At most the first line of each ended helper.
    EXPECT_LE(vtest::Occurrences(written, "\n"), 6) << written;
}

} // namespace
