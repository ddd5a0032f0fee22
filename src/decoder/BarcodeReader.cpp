#include "BarcodeReader.h"

#include "LocalReader.h"

#include <stdexcept>

namespace vindrel {

const ReadingControl& UnhurriedReading() {
    static const ReadingControl never;
    return never;
}

namespace {

// The outcome of a picture no reader needs to be asked about; false for any other.
bool SettledWithoutReader(const ZXing::ImageView& view, const ZXing::DecodeHints& hints, ReadingOutcome& outcome) {
    // The reader's own verdict on an unusable view needs no other process.
    if (view.format() == ZXing::ImageFormat::None) {
        outcome = {};
        outcome.reading = ReadOneBarcodeHere(view, hints);
        outcome.read = true;
        return true;
    }
    // A picture without area holds no code; the reader itself crashes on one that has
    // rows but no columns (or the other way round).
    if (view.width() <= 0 || view.height() <= 0) {
        outcome = {};
        outcome.read = true;
        return true;
    }
    if (view.data(0, 0) == nullptr) {
        throw std::invalid_argument("Picture without pixels");
    }
    return false;
}

} // namespace

ReadingOutcome ReadOneBarcode(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                              const ReadingControl& control, PictureReader reader) {
    ReadingOutcome outcome;
    if (SettledWithoutReader(view, hints, outcome)) {
        return outcome;
    }
    if (reader != nullptr) {
        return reader(view, hints, control);
    }
    outcome.reading = ReadOneBarcodeHere(view, hints);
    outcome.read = true;
    return outcome;
}

bool BeginOneBarcode(const ZXing::ImageView& view, const ZXing::DecodeHints& hints, const ReadingControl& control,
                     const OverlappedReader& reader, ReadingOutcome& outcome) {
    if (SettledWithoutReader(view, hints, outcome)) {
        return false;
    }
    return reader.begin(view, hints, control, outcome);
}

} // namespace vindrel
