/*
 * Wraps a camera frame's pixels in a view, has a reader look for one barcode, and copies the
 * outcome into the public members. A frame passes through Begin and then Collect; `began` records
 * whether its outcome already lies in `settled` or must be fetched from the overlapped reader.
 * Interrupt, Hurry and Finish only store atomics in `control`, which the reader is handed by
 * reference, so they reach a reading already under way. Trouble and `frameRead` build up over a
 * scan until Resume clears them.
 */
#include "Decoder.h"

#include "BarcodeReader.h"
#include "DecodeOptions.h"
#include "log/LogLine.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/Content.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <locale>
#include <sstream>

namespace {

// Said once per process: frames read in-process are not worth a line each.
std::atomic<bool> workerAbsenceLogged{false};

ZXing::ImageFormat LayoutOf(const cv::Mat& frame) {
    switch (frame.channels()) {
    case 1:
        return ZXing::ImageFormat::Lum;
    case 3:
        return ZXing::ImageFormat::BGR;
    case 4:
        return ZXing::ImageFormat::BGRX;
    default:
        return ZXing::ImageFormat::None;
    }
}

// A view over the frame's own pixels; the frame must be continuous.
ZXing::ImageView ViewOf(const cv::Mat& frame) {
    const ZXing::ImageFormat layout = LayoutOf(frame);
    // The view addresses pixels as bytes, so a 16-bit single-channel frame must not pass as Lum.
    // The None view is settled without asking a helper.
    if (frame.depth() != CV_8U || layout == ZXing::ImageFormat::None) {
        return {nullptr, 0, 0, ZXing::ImageFormat::None};
    }
    const int pixelStride = ZXing::PixStride(layout);
    // The row stride is computed from the width, e.g. 640 BGR pixels give 1920 bytes; padding
    // between rows would shift every row after the first.
    return {frame.data, frame.cols, frame.rows, layout, frame.cols * pixelStride, pixelStride};
}

bool TakesAddOn(ZXing::BarcodeFormat format) {
    return format == ZXing::BarcodeFormat::EAN8 || format == ZXing::BarcodeFormat::EAN13 ||
           format == ZXing::BarcodeFormat::UPCA || format == ZXing::BarcodeFormat::UPCE;
}

std::string DetailMessage(const vindrel::BarcodeReading& result) {
    std::ostringstream detail;
    detail.imbue(std::locale::classic());
    detail << "Format:     " << ZXing::ToString(result.format) << "\n"
           << "Identifier: " << result.symbologyIdentifier << "\n"
           << "Content:    " << ZXing::ToString(result.contentType) << "\n"
           << "HasECI:     " << result.hasECI << "\n"
           << "Rotation:   " << result.orientation << " deg\n"
           << "IsMirrored: " << result.isMirrored << "\n";
    return detail.str();
}

// Must be the steady clock, as ReadingControl's times are defined on it.
std::int64_t SteadyNanoseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

} // namespace

void DecodeBarcode::SetEANSupport(bool enable) {
    VINDREL_LOG("DecodeBarcode::SetEANSupport") << enable;
    eanSupport = enable;
}

void DecodeBarcode::Interrupt() {
    control.interrupted.store(true);
}

void DecodeBarcode::Hurry() {
    control.hurriedSince.store(SteadyNanoseconds());
}

void DecodeBarcode::Finish() {
    control.finishingSince.store(SteadyNanoseconds());
}

void DecodeBarcode::Resume() {
    // Withdraws any stop requested so far, hence the need that no reading is running.
    control.interrupted.store(false);
    control.hurriedSince.store(vindrel::ReadingControl::kNever);
    control.finishingSince.store(vindrel::ReadingControl::kNever);
    helperTrouble.clear();
    readingTrouble.clear();
    frameRead = false;
}

const std::string& DecodeBarcode::ScanTrouble() const {
    // A helper that failed on a frame and read later ones looked at what was in view.
    return helperTrouble.empty() && !frameRead ? readingTrouble : helperTrouble;
}

void DecodeBarcode::decode(const cv::Mat& frame) {
    // A frame whose reading throws leaves no earlier frame's code behind.
    isDecoded.store(false);
    // Collect resets this too, but is not reached when Begin throws.
    cutShort = false;
    Begin(frame);
    Collect();
}

void DecodeBarcode::Begin(const cv::Mat& frame) {
    VINDREL_LOG("DecodeBarcode::decode");
    // If the reader throws below, Reading() stays false and no outcome is awaited.
    began = Began::Nothing;
    const ZXing::ImageView view = ViewOf(frame);
    const ZXing::DecodeHints hints = vindrel::DecodeHintsFor(eanSupport, formats);
    if (overlapped == nullptr) {
        settled = vindrel::ReadOneBarcode(view, hints, control, reader);
        began = Began::Settled;
    } else {
        began =
            vindrel::BeginOneBarcode(view, hints, control, *overlapped, settled) ? Began::Elsewhere : Began::Settled;
    }
}

bool DecodeBarcode::Reading() const {
    return began != Began::Nothing;
}

void DecodeBarcode::Collect() {
    isDecoded.store(false);
    cutShort = false;
    const Began was = began;
    // Cleared before collecting, so that an exception from the reader does not leave the frame
    // pending.
    began = Began::Nothing;
    const vindrel::ReadingOutcome outcome = was == Began::Elsewhere ? overlapped->collect() : std::move(settled);
    cutShort = outcome.cutShort;
    frameRead = frameRead || outcome.read;
    // The first failure is kept and later ones are only logged. An empty text would mean no
    // failure, hence the fallback wording.
    if (outcome.helperFailed && helperTrouble.empty()) {
        helperTrouble = outcome.trouble.empty() ? "the decode helper failed" : outcome.trouble;
    }
    if (outcome.helperFault && readingTrouble.empty()) {
        readingTrouble = "the reading failed: " + outcome.trouble;
    }
    // The exchange tests and sets in one step, so decoders on several threads still log this once.
    if (outcome.inProcess && !workerAbsenceLogged.exchange(true)) {
        VINDREL_LOG("DecodeBarcode::decode") << "Decode worker unavailable, decoding in-process";
    }
    if (!outcome.trouble.empty()) {
        VINDREL_LOG("DecodeBarcode::decode") << outcome.trouble;
    }
    const vindrel::BarcodeReading& result = outcome.reading;
    // Also reached by readings cut short or failed in the helper; `cutShort` and the trouble texts
    // tell these apart.
    if (result.format == ZXing::BarcodeFormat::None) {
        VINDREL_LOG("DecodeBarcode::decode") << "No barcode found";
        barcodeFormat = "Format: Error!!!";
        barcodeData = L"Data: Error!!!";
        barcodeCorners = {};
        barcodeBytes.clear();
        isDecoded.store(false);
        return;
    }
    VINDREL_LOG("DecodeBarcode::decode") << DetailMessage(result);
    barcodeData = result.text;
    barcodeCorners = result.corners;
    barcodeBytes = result.bytes;
    barcodeFormat = ZXing::ToString(result.format);
    // Begin put `eanSupport` into the hints, so it must not change before Collect, or the name
    // would not match how the frame was read.
    if (eanSupport && TakesAddOn(result.format)) {
        barcodeFormat += " Extention";
    }
    VINDREL_LOG("DecodeBarcode::decode") << "Format: " << barcodeFormat;
    // Set last, so a thread that sees true finds this frame's members already written.
    isDecoded.store(true);
}
