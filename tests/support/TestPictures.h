// Camera-like pictures with barcodes in them, drawn by the same reader family the
// library decodes with, so a test states the text and format it expects back.
#pragma once

#include <ZXing/BarcodeFormat.h>

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace vtest {

inline const cv::Size kVga{640, 480};
inline const cv::Size kHd{1280, 720};

// Formats the writer can draw (ZXing 1.4.0 has no writer for MicroQRCode, DataBar,
// DataBarExpanded or MaxiCode).
std::vector<ZXing::BarcodeFormat> WritableFormats();

// A valid text for `format` that reads back unchanged (check digits included).
std::wstring SampleText(ZXing::BarcodeFormat format);

// Black-on-white symbol, CV_8UC1, `module` pixels per module, quiet zone included.
// Linear codes get bars 40 modules high. Throws what the writer throws for bad text.
cv::Mat RenderSymbol(ZXing::BarcodeFormat format, const std::wstring& text, int module = 2);

// An EAN-8/13 or UPC-A/E symbol with a 2- or 5-digit add-on to its right; the add-on's
// bars are shorter at the top, as printed ones are. Read back with the add-on
// required, the text is mainText + L" " + addOnDigits.
cv::Mat RenderWithAddOn(ZXing::BarcodeFormat format, const std::wstring& mainText, const std::wstring& addOnDigits,
                        int module = 2);

// White CV_8UC3 picture.
cv::Mat BlankFrame(cv::Size size = kVga);

// `symbol` (CV_8UC1 or CV_8UC3) on a white CV_8UC3 picture, centred or with its top
// left corner at `topLeft`. Throws std::invalid_argument when it does not fit.
cv::Mat PlaceOn(const cv::Mat& symbol, cv::Size size = kVga);
cv::Mat PlaceAt(const cv::Mat& symbol, cv::Point topLeft, cv::Size size = kVga);

// Fixed picture coordinates of the preview's guide window. Without mirroring the
// preview tints the camera's own picture outside it before that picture is decoded,
// so only symbols wholly inside are sure to decode then.
cv::Rect GuideWindow();
// Inside the guide window, as near the picture's centre as it allows (ZXing 1.4 looks
// for Aztec and DataMatrix only around the centre, so on pictures much larger than
// 640x480 those are not found there). Throws std::invalid_argument when it does not fit.
cv::Mat PlaceInGuide(const cv::Mat& symbol, cv::Size size = kVga);

// RenderSymbol with the default module, centred on a white picture.
cv::Mat CodeFrame(ZXing::BarcodeFormat format, const std::wstring& text, cv::Size size = kVga);

// A QR code whose payload is `bytes` exactly, in byte mode without a character set named.
cv::Mat BinaryCodeFrame(const std::string& bytes, cv::Size size = kVga);
// Bytes no text encoding keeps as they are: a NUL, a C1 control in Latin-1, a byte no UTF-8 has.
std::string BinaryPayload();

enum class PixelLayout {
    Gray8,       // CV_8UC1
    Bgr8,        // CV_8UC3
    Bgrx8,       // CV_8UC4, fourth channel 255
    TwoChannel8, // CV_8UC2, gray and 255
    Bgr16,       // CV_16UC3, values scaled to the full 16-bit range
};
// `bgr` (CV_8UC3) in another pixel layout; the result is a continuous copy.
cv::Mat ConvertFrame(const cv::Mat& bgr, PixelLayout layout);

// A text with Latin accents, CJK and a character outside the BMP, one code point per wchar_t.
std::wstring NonAsciiText();
// `text` (one code point per wchar_t) in UTF-8, whatever the locale: what a host in a
// UTF-8 locale gets back for it.
std::string Utf8(const std::wstring& text);
// A QR code holding NonAsciiText() as UTF-8 with its ECI, centred.
cv::Mat NonAsciiFrame(cv::Size size = kVga);

} // namespace vtest
