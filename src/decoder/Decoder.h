// Decodes one camera picture into at most one barcode text and format name.
#pragma once

#include <ZXing/BarcodeFormat.h>
#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <string>

struct DecodeBarcode {
    DecodeBarcode() = default;
    virtual ~DecodeBarcode() = default;
    DecodeBarcode(const DecodeBarcode&) = delete;
    DecodeBarcode& operator=(const DecodeBarcode&) = delete;

    // EAN-8/13 and UPC-A/E are then read only with their add-on, named "... Extention".
    void SetEANSupport(bool enable);
    // Leaves the outcome in the members below; a frame on which the reader's helper
    // process failed (ended, stuck, answered nonsense) is one without a code. Lets the
    // reader's exceptions pass, e.g. std::invalid_argument for a picture that is not 8-bit
    // with 1, 3 or 4 channels.
    void decode(const cv::Mat& frame);
    // Any thread: a reading in progress, and every later one, ends at once without a code,
    // so that stopping a scan never waits for the reader.
    void Interrupt();

    std::wstring barcodeData;  // text found by the last finished decode, or "Data: Error!!!"
    std::string barcodeFormat; // its format's name, or "Format: Error!!!"
    // Where that code lies: x,y of its top-left, top-right, bottom-right and bottom-left
    // corners in the frame; zeros when nothing was found.
    std::array<int, 8> barcodeCorners{};
    std::atomic<bool> isDecoded{false};
    bool eanSupport = false;
    // Formats looked for, set at each scan's start; none: every format.
    ZXing::BarcodeFormats formats;
    std::atomic<bool> interrupted{false};
};
