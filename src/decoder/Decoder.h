// Decodes one camera picture into at most one barcode text and format name.
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <string>

struct DecodeBarcode {
    DecodeBarcode() = default;
    virtual ~DecodeBarcode() = default;
    DecodeBarcode(const DecodeBarcode&) = delete;
    DecodeBarcode& operator=(const DecodeBarcode&) = delete;

    // EAN-8/13 and UPC-A/E are then read only with their add-on, named "... Extention".
    void SetEANSupport(bool enable);
    // Leaves the outcome in the members below. Lets the reader's exceptions pass,
    // e.g. std::invalid_argument for a picture that is not 8-bit with 1, 3 or 4 channels,
    // and vindrel::DecodeWorkerDied when the reader's helper process ended on this frame.
    void decode(const cv::Mat& frame);

    std::wstring barcodeData;  // text found by the last finished decode, or "Data: Error!!!"
    std::string barcodeFormat; // its format's name, or "Format: Error!!!"
    std::atomic<bool> isDecoded{false};
    bool eanSupport = false;
};
