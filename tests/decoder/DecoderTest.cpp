// DecodeBarcode on pictures drawn by the writer, with the log read back from disk.
#include "LogFolder.h"
#include "TestPictures.h"

#include "decoder/Decoder.h"
#include "log/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;
using ZXing::BarcodeFormat;

// Pictures drawn by the test helpers go through DecodeBarcode::decode, and the decoder's public
// fields isDecoded, barcodeData and barcodeFormat are compared with what was drawn. Parameterised
// suites vary format, picture size, add-on, pixel layout and turn, while the tests built on
// DecoderLogTest also read the log that decode wrote. There Messages joins physical lines into
// messages, DecodeTexts keeps those of decode, and Detail builds the text expected for a found
// code. The logger is one object shared by the whole process, so a log folder has to exist before
// it is switched on.
const std::wstring kNoData = L"Data: Error!!!";
// The two fields hold these placeholder texts after a decode that found nothing, which tells a
// reset result from one left over from an earlier picture.
const std::string kNoFormat = "Format: Error!!!";
const std::string kDecode = "DecodeBarcode::decode";

// Log messages rebuilt from physical lines: a line without a header continues the
// message above it.
std::vector<vtest::LogEntry> Messages(const vtest::LogFolder& log) {
    std::vector<vtest::LogEntry> messages;
    for (const std::string& line : log.Lines()) {
        // A line without a header parses to an empty optional and so takes one of the other
        // branches.
        if (auto entry = vtest::ParseLogLine(line)) {
            messages.push_back(*entry);
        } else if (!messages.empty()) {
            // Puts back the line feed that reading by lines removed. A message ending in a line
            // feed leaves an empty last line, which adds just "\n" here, so the joined text again
            // equals what Detail builds.
            messages.back().text += "\n" + line;
        } else {
            // The failure is recorded but does not stop the loop; the stray line is left out of
            // the result.
            ADD_FAILURE() << "log starts with a continuation line: " << line;
        }
    }
    return messages;
}

// Texts logged by decode, in log order, without those of other operations such as SetEANSupport. A
// picture with a code gives three (empty entry text, detail, format), one without gives two (empty
// entry text, "No barcode found").
std::vector<std::string> DecodeTexts(const vtest::LogFolder& log) {
    std::vector<std::string> texts;
    for (const vtest::LogEntry& message : Messages(log)) {
        if (message.operation == kDecode) {
            EXPECT_EQ(message.file, "Decoder.cpp");
            texts.push_back(message.text);
        }
    }
    return texts;
}

// The expected detail message for a code with plain text content. The defaults describe an
// upright, unmirrored symbol without ECI, and the closing line feed is part of the message, so
// comparisons fail without it.
std::string Detail(const std::string& format, const std::string& identifier, int rotation = 0, bool mirrored = false,
                   bool eci = false) {
    return "Format:     " + format + "\nIdentifier: " + identifier +
           "\nContent:    Text\nHasECI:     " + (eci ? "1" : "0") + "\nRotation:   " + std::to_string(rotation) +
           " deg\nIsMirrored: " + (mirrored ? "1" : "0") + "\n";
}

// Every test that reads the log owns a fresh log folder, made before logging starts.
class DecoderLogTest : public ::testing::Test {
protected:
    // Members are built before SetUp runs, so the log folder is already in place when logging is
    // switched on.
    void SetUp() override { vindrel::Logger::Instance().SetEnabled(true); }

    // Declared before the decoder, so it is built first and destroyed last.
    vtest::LogFolder log;
    DecodeBarcode decoder;
};

// ---- every format the writer can draw ------------------------------------------------

struct FormatCase {
    BarcodeFormat format;
    // The exact text expected in barcodeFormat, hyphen included; CaseName also derives the test
    // name from it.
    const char* name;
};

// GoogleTest finds this overload through the argument's type and uses it in failure messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// Shared by EveryFormat and GuideCases, so a row added here adds tests to both suites.
const FormatCase kFormats[] = {
    {BarcodeFormat::Aztec, "Aztec"},   {BarcodeFormat::Codabar, "Codabar"}, {BarcodeFormat::Code39, "Code39"},
    {BarcodeFormat::Code93, "Code93"}, {BarcodeFormat::Code128, "Code128"}, {BarcodeFormat::DataMatrix, "DataMatrix"},
    {BarcodeFormat::EAN8, "EAN-8"},    {BarcodeFormat::EAN13, "EAN-13"},    {BarcodeFormat::ITF, "ITF"},
    {BarcodeFormat::PDF417, "PDF417"}, {BarcodeFormat::QRCode, "QRCode"},   {BarcodeFormat::UPCA, "UPC-A"},
    {BarcodeFormat::UPCE, "UPC-E"},
};

// The formats that decode refuses without an add-on while EAN support is on. The setting must
// leave the other formats alone, which EveryFormat checks by running them both ways.
bool TakesAddOn(BarcodeFormat format) {
    return format == BarcodeFormat::EAN8 || format == BarcodeFormat::EAN13 || format == BarcodeFormat::UPCA ||
           format == BarcodeFormat::UPCE;
}

// GoogleTest takes only letters, digits and underscores in a parameterised test's name, so hyphens
// are dropped: "EAN-13" becomes "EAN13".
std::string CaseName(const FormatCase& c) {
    std::string name;
    for (const char* p = c.name; *p != '\0'; ++p) {
        if (*p != '-') {
            name += *p;
        }
    }
    return name;
}

class EveryFormat : public ::testing::TestWithParam<std::tuple<FormatCase, bool>> {};

TEST_P(EveryFormat, DecodesToTextAndFormatName) {
    const auto& [c, eanSupport] = GetParam();
    DecodeBarcode decoder;
    // The flag is set before decode because it applies to the decodes that follow.
    decoder.SetEANSupport(eanSupport);

    decoder.decode(vtest::CodeFrame(c.format, vtest::SampleText(c.format)));

    // Only the pairing of EAN support on with an EAN or UPC format expects no result: EAN-13 with
    // the flag on must fail, while EAN-13 with it off and QRCode with it on must both be read.
    if (eanSupport && TakesAddOn(c.format)) {
        // With EAN support on, these are read only together with an add-on.
        EXPECT_FALSE(decoder.isDecoded.load());
        EXPECT_EQ(decoder.barcodeData, kNoData);
        EXPECT_EQ(decoder.barcodeFormat, kNoFormat);
    } else {
        EXPECT_TRUE(decoder.isDecoded.load());
        EXPECT_EQ(decoder.barcodeData, vtest::SampleText(c.format));
        EXPECT_EQ(decoder.barcodeFormat, c.name);
    }
}

// Combine pairs the 13 formats with both flag values, giving 26 tests.
INSTANTIATE_TEST_SUITE_P(Writable, EveryFormat, ::testing::Combine(::testing::ValuesIn(kFormats), ::testing::Bool()),
                         [](const auto& test) {
                             // The suffix keeps the two runs of a format apart, as in
                             // "EAN13_EanOn" and "EAN13_EanOff"; names within a suite must be
                             // unique.
                             return CaseName(std::get<0>(test.param)) +
                                    (std::get<1>(test.param) ? "_EanOn" : "_EanOff");
                         });

// Camera tests put codes into the guide window; every format must fit there at the
// default module size and still decode.
struct GuideCase {
    FormatCase code;
    cv::Size size;
};

void PrintTo(const GuideCase& c, std::ostream* os) {
    *os << c.code.name << " in " << c.size;
}

// Gives 13 cases at VGA size and 11 at HD size, 24 in all, as Aztec and DataMatrix are left out of
// the larger picture.
std::vector<GuideCase> GuideCases() {
    std::vector<GuideCase> cases;
    for (const FormatCase& code : kFormats) {
        cases.push_back({code, vtest::kVga});
        // ZXing 1.4 looks for these only around the picture's centre, which lies
        // outside the guide window of an HD picture.
        if (code.format != BarcodeFormat::Aztec && code.format != BarcodeFormat::DataMatrix) {
            cases.push_back({code, vtest::kHd});
        }
    }
    return cases;
}

class EveryFormatInGuide : public ::testing::TestWithParam<GuideCase> {};

TEST_P(EveryFormatInGuide, Decodes) {
    const GuideCase& c = GetParam();
    DecodeBarcode decoder;
    // The symbol is drawn without a given module size, so a format that outgrew the guide window
    // at the default size would show up here and not in a camera test.
    decoder.decode(vtest::PlaceInGuide(vtest::RenderSymbol(c.code.format, vtest::SampleText(c.code.format)), c.size));
    EXPECT_TRUE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, vtest::SampleText(c.code.format));
    EXPECT_EQ(decoder.barcodeFormat, c.code.name);
}

// The picture width ends the name because most formats occur once per size.
INSTANTIATE_TEST_SUITE_P(Writable, EveryFormatInGuide, ::testing::ValuesIn(GuideCases()), [](const auto& test) {
    return CaseName(test.param.code) + "_" + std::to_string(test.param.size.width);
});

// ---- add-ons ---------------------------------------------------------------------------

struct AddOnCase {
    BarcodeFormat format;
    const char* name;
    // Two or five digits, kept as text so that a leading zero counts: "07" must come back as "07"
    // and not as 7.
    std::wstring addOn;
};

void PrintTo(const AddOnCase& c, std::ostream* os) {
    *os << c.name << " + " << c.addOn.size() << " digits";
}

const AddOnCase kAddOns[] = {
    {BarcodeFormat::EAN13, "EAN-13", L"52495"}, {BarcodeFormat::EAN13, "EAN-13", L"12"},
    {BarcodeFormat::EAN13, "EAN-13", L"07"},    {BarcodeFormat::UPCA, "UPC-A", L"90000"},
    {BarcodeFormat::UPCA, "UPC-A", L"33"},      {BarcodeFormat::EAN8, "EAN-8", L"24680"},
    {BarcodeFormat::UPCE, "UPC-E", L"26"},
};

class WithAddOn : public ::testing::TestWithParam<AddOnCase> {};

// With the flag off the add-on next to the symbol is neither reported nor a reason to refuse it:
// data and format name are those of the main symbol alone.
TEST_P(WithAddOn, EanSupportOffReadsMainSymbolOnly) {
    const AddOnCase& c = GetParam();
    const std::wstring main = vtest::SampleText(c.format);
    DecodeBarcode decoder;
    decoder.SetEANSupport(false);
    decoder.decode(vtest::PlaceOn(vtest::RenderWithAddOn(c.format, main, c.addOn)));
    EXPECT_TRUE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, main);
    EXPECT_EQ(decoder.barcodeFormat, c.name);
}

// With the flag on the add-on follows the main text after one space, and the format name gets a
// suffix. Main text "4006381333931" with add-on "12" gives "4006381333931 12" and "EAN-13
// Extention".
TEST_P(WithAddOn, EanSupportOnReadsBothAndNamesExtention) {
    const AddOnCase& c = GetParam();
    const std::wstring main = vtest::SampleText(c.format);
    DecodeBarcode decoder;
    decoder.SetEANSupport(true);
    decoder.decode(vtest::PlaceOn(vtest::RenderWithAddOn(c.format, main, c.addOn)));
    EXPECT_TRUE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, main + L" " + c.addOn);
    EXPECT_EQ(decoder.barcodeFormat, std::string(c.name) + " Extention");
}

INSTANTIATE_TEST_SUITE_P(Drawn, WithAddOn, ::testing::ValuesIn(kAddOns), [](const auto& test) {
    // Format and digits together make the name unique, since EAN-13 appears three times:
    // "EAN13_52495", "EAN13_12", "EAN13_07".
    std::string name = CaseName({test.param.format, test.param.name}) + "_";
    for (wchar_t digit : test.param.addOn) {
        // The narrowing loses nothing, as the add-ons hold only ASCII digits.
        name += static_cast<char>(digit);
    }
    return name;
});

// ---- outcome and log ----------------------------------------------------------------------

TEST_F(DecoderLogTest, FrameWithoutCodeIsNotDecodedAndLogsNoBarcodeFound) {
    decoder.decode(vtest::BlankFrame());

    EXPECT_FALSE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, kNoData);
    EXPECT_EQ(decoder.barcodeFormat, kNoFormat);
    const std::vector<vtest::LogEntry> entries = log.Entries();
    // Fatal, because the next check reads entries[0].
    ASSERT_EQ(entries.size(), 2u);
    // The log carries the kernel's thread number, so it is compared with gettid and not with a
    // pthread handle. It also shows that decode logs on the thread that called it.
    EXPECT_EQ(entries[0].thread, static_cast<unsigned long>(syscall(SYS_gettid)));
    EXPECT_EQ(DecodeTexts(log), (std::vector<std::string>{"", "No barcode found"}));
}

TEST_F(DecoderLogTest, FoundCodeLogsEntryDetailAndFormat) {
    decoder.decode(vtest::CodeFrame(BarcodeFormat::QRCode, vtest::SampleText(BarcodeFormat::QRCode)));
    ASSERT_TRUE(decoder.isDecoded.load());

    // The detail is one message whose own line feeds split it over physical lines.
    const std::vector<std::string> lines = log.Lines();
    // One entry line, seven lines of detail (six fields and the empty line left by the closing
    // line feed) and one outcome line make nine. The detail therefore covers lines[1] to lines[7],
    // and the outcome is lines[8].
    ASSERT_EQ(lines.size(), 9u);
    const auto entry = vtest::ParseLogLine(lines[0]);
    const auto detail = vtest::ParseLogLine(lines[1]);
    const auto outcome = vtest::ParseLogLine(lines[8]);
    // All three optionals must hold a value before they are dereferenced below.
    ASSERT_TRUE(entry && detail && outcome);
    EXPECT_EQ(entry->text, "");
    EXPECT_EQ(detail->text, "Format:     QRCode");
    // The end of the range is exclusive, so this compares lines[2] to lines[7], the part of the
    // detail after its header line.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 8),
              (std::vector<std::string>{"Identifier: ]Q1", "Content:    Text", "HasECI:     0", "Rotation:   0 deg",
                                        "IsMirrored: 0", ""}));
    EXPECT_EQ(outcome->text, "Format: QRCode");
    for (const auto& header : {entry, detail, outcome}) {
        EXPECT_EQ(header->file, "Decoder.cpp");
        EXPECT_EQ(header->operation, kDecode);
    }
}

TEST_F(DecoderLogTest, AddOnDetailNamesMainFormatOutcomeNamesExtention) {
    decoder.SetEANSupport(true);
    decoder.decode(vtest::PlaceOn(vtest::RenderWithAddOn(BarcodeFormat::EAN13, L"4006381333931", L"52495")));
    ASSERT_TRUE(decoder.isDecoded.load());
    // The detail keeps the reader's own format name, while the suffix appears only in the outcome
    // line, the one that matches barcodeFormat.
    EXPECT_EQ(DecodeTexts(log), (std::vector<std::string>{"", Detail("EAN-13", "]E3"), "Format: EAN-13 Extention"}));
}

TEST_F(DecoderLogTest, NotFoundAfterFoundResetsOutcome) {
    decoder.decode(vtest::CodeFrame(BarcodeFormat::DataMatrix, L"first"));
    ASSERT_TRUE(decoder.isDecoded.load());
    decoder.decode(vtest::BlankFrame(vtest::kHd));
    EXPECT_FALSE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, kNoData);
    EXPECT_EQ(decoder.barcodeFormat, kNoFormat);
    const std::vector<std::string> texts = DecodeTexts(log);
    // Three messages from the first decode and two from the second, so the second one's begin at
    // index 3.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[3], "");
    EXPECT_EQ(texts[4], "No barcode found");
}

// The same picture is decoded twice, so only the flag can account for the different results.
TEST_F(DecoderLogTest, SetEanSupportLogsFlagAndSwitchesNextDecode) {
    const cv::Mat frame = vtest::PlaceOn(vtest::RenderWithAddOn(BarcodeFormat::EAN13, L"4006381333931", L"12"));

    decoder.SetEANSupport(true);
    decoder.decode(frame);
    EXPECT_EQ(decoder.barcodeFormat, "EAN-13 Extention");
    EXPECT_EQ(decoder.barcodeData, L"4006381333931 12");

    decoder.SetEANSupport(false);
    decoder.decode(frame);
    EXPECT_EQ(decoder.barcodeFormat, "EAN-13");
    EXPECT_EQ(decoder.barcodeData, L"4006381333931");

    // The setter logs the flag as a digit, one message per call and in call order.
    EXPECT_EQ(log.TextsOf("DecodeBarcode::SetEANSupport"), (std::vector<std::string>{"1", "0"}));
}

// ---- pixel layouts -------------------------------------------------------------------------

std::string LayoutName(const ::testing::TestParamInfo<vtest::PixelLayout>& test) {
    // Names the tests of both layout suites. The switch has no default case, so a compiler can
    // warn when a new layout is added without a name.
    switch (test.param) {
    case vtest::PixelLayout::Gray8:
        return "Gray8";
    case vtest::PixelLayout::Bgr8:
        return "Bgr8";
    case vtest::PixelLayout::Bgrx8:
        return "Bgrx8";
    case vtest::PixelLayout::TwoChannel8:
        return "TwoChannel8";
    case vtest::PixelLayout::Bgr16:
        return "Bgr16";
    }
    return "Unknown";
}

class DecodableLayout : public ::testing::TestWithParam<vtest::PixelLayout> {};

TEST_P(DecodableLayout, Decodes) {
    const std::wstring text = vtest::SampleText(BarcodeFormat::QRCode);
    DecodeBarcode decoder;
    // The frame is drawn first and converted afterwards, so the tests differ only in pixel layout.
    decoder.decode(vtest::ConvertFrame(vtest::CodeFrame(BarcodeFormat::QRCode, text), GetParam()));
    EXPECT_TRUE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, text);
    EXPECT_EQ(decoder.barcodeFormat, "QRCode");
}

INSTANTIATE_TEST_SUITE_P(Layouts, DecodableLayout,
                         ::testing::Values(vtest::PixelLayout::Gray8, vtest::PixelLayout::Bgr8,
                                           vtest::PixelLayout::Bgrx8),
                         LayoutName);

// WithParamInterface adds just the parameter. TestWithParam would bring in testing::Test a second
// time beside the one from DecoderLogTest.
class RejectedLayout : public DecoderLogTest, public ::testing::WithParamInterface<vtest::PixelLayout> {};

TEST_P(RejectedLayout, ThrowsAndKeepsLastOutcome) {
    const cv::Mat frame = vtest::CodeFrame(BarcodeFormat::Aztec, L"kept");
    // A successful decode comes first, so that there is an outcome which the failing call could
    // overwrite.
    decoder.decode(frame);
    ASSERT_TRUE(decoder.isDecoded.load());
    const size_t linesBefore = log.Lines().size();

    // The conversion runs inside the macro too, but the added log line checked below shows that
    // decode itself was entered.
    EXPECT_THROW(decoder.decode(vtest::ConvertFrame(frame, GetParam())), std::exception);

    // A throwing decode leaves the flag cleared but the two texts as they were. Callers must look
    // at isDecoded first, since barcodeData may still belong to an earlier picture.
    EXPECT_FALSE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, L"kept");
    EXPECT_EQ(decoder.barcodeFormat, "Aztec");
    // Only the entry line: neither "No barcode found" nor a detail or format.
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), linesBefore + 1);
    const auto entry = vtest::ParseLogLine(lines.back());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->operation, kDecode);
    EXPECT_EQ(entry->text, "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, RejectedLayout,
                         ::testing::Values(vtest::PixelLayout::TwoChannel8, vtest::PixelLayout::Bgr16), LayoutName);

// ---- orientation, mirroring, text -----------------------------------------------------------

struct TurnCase {
    const char* name;
    cv::RotateFlags turn;
    // The signed angle expected in the log: a counterclockwise quarter turn is -90, not 270.
    int degrees;
};

void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.degrees << " deg";
}

class TurnedQr : public DecoderLogTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(TurnedQr, DecodesAndLogsRotation) {
    const std::wstring text = vtest::SampleText(BarcodeFormat::QRCode);
    cv::Mat turned;
    // The whole picture is turned, so for the quarter turns its width and height swap as well.
    cv::rotate(vtest::CodeFrame(BarcodeFormat::QRCode, text), turned, GetParam().turn);

    decoder.decode(turned);

    EXPECT_TRUE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, text);
    EXPECT_EQ(DecodeTexts(log),
              (std::vector<std::string>{"", Detail("QRCode", "]Q1", GetParam().degrees), "Format: QRCode"}));
}

INSTANTIATE_TEST_SUITE_P(Turns, TurnedQr,
                         ::testing::Values(TurnCase{"Clockwise", cv::ROTATE_90_CLOCKWISE, 90},
                                           TurnCase{"HalfTurn", cv::ROTATE_180, 180},
                                           TurnCase{"Counterclockwise", cv::ROTATE_90_COUNTERCLOCKWISE, -90}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DecoderLogTest, MirroredQrDecodesAndLogsMirrored) {
    const std::wstring text = vtest::SampleText(BarcodeFormat::QRCode);
    cv::Mat mirrored;
    // Flip code 1 swaps left and right. The result cannot be reached by turning the symbol, so the
    // reader has to recognise the mirroring.
    cv::flip(vtest::CodeFrame(BarcodeFormat::QRCode, text), mirrored, 1);

    decoder.decode(mirrored);

    EXPECT_TRUE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, text);
    const std::vector<std::string> texts = DecodeTexts(log);
    ASSERT_EQ(texts.size(), 3u);
    // ZXing reports a mirrored symbol's corners a quarter turn on, so its rotation is not checked.
    EXPECT_THAT(texts[1], StartsWith("Format:     QRCode\n"));
    // The closing line feed is matched too, so this must be the last field of the detail.
    EXPECT_THAT(texts[1], EndsWith("\nIsMirrored: 1\n"));
    EXPECT_EQ(texts[2], "Format: QRCode");
}

TEST_F(DecoderLogTest, NonAsciiTextRoundTripsAsWholeCodePoints) {
    decoder.decode(vtest::NonAsciiFrame());

    EXPECT_TRUE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, vtest::NonAsciiText());
    // wchar_t has 32 bits on Linux, so the last character is one element. Had the text been split
    // into UTF-16 surrogates, back() would return 0xDE00, the second half of the pair.
    EXPECT_EQ(decoder.barcodeData.back(), static_cast<wchar_t>(0x1F600));
    // The last argument expects "HasECI:     1", unlike the other QR codes here, whose detail
    // shows 0.
    EXPECT_EQ(DecodeTexts(log),
              (std::vector<std::string>{"", Detail("QRCode", "]Q1", 0, false, true), "Format: QRCode"}));
}

} // namespace
