// qr_code_bytes: a code's raw payload, for the codes the library is reporting right now
// and for nothing else. The same binary is run once more without helper programs, so
// the bytes are checked read in-process as well as through the helper.
#include "vindrel/vindrel.h"

#include "TestPictures.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Seen {
    std::string text;
    std::string bytes;
    int length = -2;
    bool nullBytesCounted = false; // qr_code_bytes(code, NULL) gave the same length
    bool copyRefused = false;      // a copy of the struct is not the library's code
    const qr_code* code = nullptr; // kept to ask again after the call
};

void Record(const qr_code* code, void* user) {
    Seen seen;
    seen.text.assign(code->text, static_cast<std::size_t>(code->text_length));
    const unsigned char* bytes = nullptr;
    seen.length = qr_code_bytes(code, &bytes);
    if (seen.length > 0 && bytes != nullptr) {
        seen.bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(seen.length));
    }
    seen.nullBytesCounted = qr_code_bytes(code, nullptr) == seen.length;
    const qr_code copy = *code;
    const unsigned char* copied = reinterpret_cast<const unsigned char*>("x");
    seen.copyRefused = qr_code_bytes(&copy, &copied) == -1 && copied == nullptr;
    seen.code = code;
    static_cast<std::vector<Seen>*>(user)->push_back(seen);
}

std::string PngOf(const cv::Mat& picture) {
    std::vector<unsigned char> png;
    EXPECT_TRUE(cv::imencode(".png", picture, png));
    return std::string(png.begin(), png.end());
}

void ExpectBinaryPayload(const std::vector<Seen>& seen) {
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].length, 3);
    EXPECT_EQ(seen[0].bytes, vtest::BinaryPayload());
    EXPECT_TRUE(seen[0].nullBytesCounted);
    EXPECT_TRUE(seen[0].copyRefused);
    // Over once its call returned.
    const unsigned char* after = reinterpret_cast<const unsigned char*>("x");
    EXPECT_EQ(qr_code_bytes(seen[0].code, &after), -1);
    EXPECT_EQ(after, nullptr);
}

TEST(RawBytes, EveryWayOfReadingAPictureCarriesThePayloadExactly) {
    const cv::Mat picture = vtest::BinaryCodeFrame(vtest::BinaryPayload());
    const std::string png = PngOf(picture);
    // Named for this process: the same binary also runs as a second test at the same time.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vindrel-raw-bytes-" + std::to_string(getpid()) + ".png")).string();
    ASSERT_TRUE(cv::imwrite(path, picture));
    {
        SCOPED_TRACE("pixels");
        std::vector<Seen> seen;
        EXPECT_EQ(qr_read_image(picture.data, picture.cols, picture.rows, static_cast<int>(picture.step[0]),
                                QR_PIXELS_BGR, false, Record, &seen),
                  1);
        ExpectBinaryPayload(seen);
    }
    {
        SCOPED_TRACE("file");
        std::vector<Seen> seen;
        EXPECT_EQ(qr_read_image_file(path.c_str(), false, Record, &seen), 1);
        ExpectBinaryPayload(seen);
    }
    {
        SCOPED_TRACE("encoded bytes in memory");
        std::vector<Seen> seen;
        EXPECT_EQ(
            qr_read_image_encoded(reinterpret_cast<const unsigned char*>(png.data()), png.size(), false, Record, &seen),
            1);
        ExpectBinaryPayload(seen);
    }
    std::filesystem::remove(path);
}

TEST(RawBytes, TextCodesGiveTheirBytesAndTheTextStaysAsBefore) {
    const cv::Mat picture = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, vtest::NonAsciiText());
    std::vector<Seen> seen;
    ASSERT_EQ(qr_read_image(picture.data, picture.cols, picture.rows, static_cast<int>(picture.step[0]), QR_PIXELS_BGR,
                            false, Record, &seen),
              1);
    EXPECT_EQ(seen[0].text, vtest::Utf8(vtest::NonAsciiText()));
    // Written as UTF-8 under its ECI: the payload is that UTF-8.
    EXPECT_EQ(seen[0].bytes, vtest::Utf8(vtest::NonAsciiText()));
}

// The codes of a picture read inside another code's callback are the inner call's; the
// outer code is still the library's until its own call returns.
TEST(RawBytes, ACallbackReadingAnotherPictureKeepsBothCodes) {
    struct Nested {
        cv::Mat inner = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"inner");
        std::vector<Seen> innerSeen;
        int outerAfterInner = -2;
    } nested;
    const auto outer = [](const qr_code* code, void* user) {
        auto* n = static_cast<Nested*>(user);
        qr_read_image(n->inner.data, n->inner.cols, n->inner.rows, static_cast<int>(n->inner.step[0]), QR_PIXELS_BGR,
                      false, Record, &n->innerSeen);
        n->outerAfterInner = qr_code_bytes(code, nullptr);
    };
    const cv::Mat picture = vtest::BinaryCodeFrame(vtest::BinaryPayload());
    ASSERT_EQ(qr_read_image(picture.data, picture.cols, picture.rows, static_cast<int>(picture.step[0]), QR_PIXELS_BGR,
                            false, outer, &nested),
              1);
    ASSERT_EQ(nested.innerSeen.size(), 1u);
    EXPECT_EQ(nested.innerSeen[0].bytes, "inner");
    EXPECT_EQ(nested.outerAfterInner, 3);
}

TEST(RawBytes, PointersTheLibraryIsNotReportingGiveMinusOne) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>("x");
    EXPECT_EQ(qr_code_bytes(nullptr, &bytes), -1);
    EXPECT_EQ(bytes, nullptr);
    qr_code made{};
    made.text = "made";
    made.text_length = 4;
    made.format = "QRCode";
    bytes = reinterpret_cast<const unsigned char*>("x");
    EXPECT_EQ(qr_code_bytes(&made, &bytes), -1);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(qr_code_bytes(&made, nullptr), -1);
}

TEST(RawBytes, EncodedBytesThatAreNoPictureGiveMinusOne) {
    const std::string text = "just some words, no picture\n";
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::vector<Seen> seen;
    EXPECT_EQ(qr_read_image_encoded(data, text.size(), false, Record, &seen), -1);
    EXPECT_EQ(qr_read_image_encoded(data, 0, false, Record, &seen), -1);
    EXPECT_EQ(qr_read_image_encoded(nullptr, 10, false, Record, &seen), -1);
    EXPECT_TRUE(seen.empty());
}

} // namespace
