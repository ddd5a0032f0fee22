// Decodes one camera picture into at most one barcode text and format name.
#pragma once

#include "BarcodeReader.h"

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
    // Leaves the outcome in the members below; a frame on which the reader failed
    // elsewhere (its process ended, stuck, answered nonsense) is one without a code. Lets
    // the reader's exceptions pass, e.g. std::invalid_argument for a picture that is not
    // 8-bit with 1, 3 or 4 channels.
    void decode(const cv::Mat& frame);
    // decode in two steps, so that the caller can go on while the reading runs elsewhere:
    // Begin hands the frame over (its pixels must stay as they are until Collect), Collect
    // waits for the outcome and leaves it as decode does. The exceptions of either step
    // are decode's. With no overlapped reader, Begin reads the frame at once.
    void Begin(const cv::Mat& frame);
    void Collect();
    // A frame was begun and its outcome not yet collected.
    bool Reading() const;
    // Any thread: a reading in progress, and every later one until Resume, ends at once
    // without a code, so that stopping a scan never waits for the reader.
    void Interrupt();
    // Any thread: a reading elsewhere in progress, and every later one until Resume, is
    // given up once it has had a short while from now or from its own start.
    void Hurry();
    // Any thread: as Hurry, but the while is brief (a quarter of a second) and also holds
    // a helper's start, so that a stopped scan's last reading may still end without the
    // stop ever waiting long for the reader.
    void Finish();
    // Readings run to their end again; call where no reading runs (a scan's start).
    void Resume();

    std::wstring barcodeData;  // text found by the last finished decode, or "Data: Error!!!"
    std::string barcodeBytes;  // that code's payload byte for byte; empty when nothing was found
    std::string barcodeFormat; // its format's name, or "Format: Error!!!"
    // Where that code lies: x,y of its top-left, top-right, bottom-right and bottom-left
    // corners in the frame; zeros when nothing was found.
    std::array<int, 8> barcodeCorners{};
    std::atomic<bool> isDecoded{false};
    bool eanSupport = false;
    // The last decode was given up through Interrupt, Hurry or Finish: its frame was not read.
    bool cutShort = false;
    // Why the helper failed in this scan (could not start, or none may run); empty when
    // it did not. Cleared by Resume.
    std::string helperTrouble;
    // Why the helper first failed on a frame of this scan (died, answered nonsense,
    // stopped answering; not a stop's cut); empty when it did not. Cleared by Resume.
    std::string readingTrouble;
    // Some frame of this scan was read to its end, code or none. Cleared by Resume.
    bool frameRead = false;
    // The helper's failure a scan without a code reports: its start's, or its readings'
    // where no frame was read; empty when none.
    const std::string& ScanTrouble() const;
    // Where pictures are read; null: in this process.
    vindrel::PictureReader reader = nullptr;
    // Where Begin hands pictures over to be read meanwhile; null: Begin reads with `reader`.
    const vindrel::OverlappedReader* overlapped = nullptr;
    vindrel::ReadingControl control;
    // Formats looked for, set at each scan's start; none: every format.
    ZXing::BarcodeFormats formats;

private:
    enum class Began { Nothing, Settled, Elsewhere };
    Began began = Began::Nothing;
    vindrel::ReadingOutcome settled; // the outcome Begin already has
};
