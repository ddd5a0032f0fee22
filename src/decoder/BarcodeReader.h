// The one place where a picture is handed to the barcode reader. What the decoder
// needs of a result is copied out, so the reading may happen elsewhere.
#pragma once

#include <ZXing/BarcodeFormat.h>
#include <ZXing/Content.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vindrel {

struct BarcodeReading {
    ZXing::BarcodeFormat format = ZXing::BarcodeFormat::None; // None: nothing found
    std::wstring text;
    std::string bytes; // the symbol's payload as it holds it, before any character set
    std::string symbologyIdentifier;
    ZXing::ContentType contentType = ZXing::ContentType::Text;
    bool hasECI = false;
    int orientation = 0;
    bool isMirrored = false;
    // x,y of the top-left, top-right, bottom-right and bottom-left corners, in pixels.
    std::array<int, 8> corners{};
};

struct ReadingOutcome {
    BarcodeReading reading;
    std::string trouble;    // why no reading ran to its end, for one log line; empty when fine
    bool inProcess = false; // read here, as no helper program can be run
    bool cutShort = false;  // given up on request (ReadingControl): says nothing of the picture
    // No helper could be started, or none may run: a failure the host is to see.
    bool helperFailed = false;
    // The helper died, answered nonsense or stopped answering on this picture (its scan's
    // stop aside): a failure the host is to see where no other picture was read.
    bool helperFault = false;
    // The picture was read to its end, whether or not it holds a code.
    bool read = false;
};

// How long readings may go on; other threads change it while a reading runs.
struct ReadingControl {
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    // Set: a reading in progress, and every later one, is given up at once.
    std::atomic<bool> interrupted{false};
    // Steady-clock time (ns) from which a reading elsewhere is given up once it has had a
    // short while of its own; kNever: readings keep their usual limit.
    std::atomic<std::int64_t> hurriedSince{kNever};
    // As hurriedSince, with a far shorter while (also for a helper's start): the scan is
    // stopped, and its last reading may still end, but soon.
    std::atomic<std::int64_t> finishingSince{kNever};
};

// A control that never gives a reading up.
const ReadingControl& UnhurriedReading();

// Reads one picture that has pixels, in a way of its own (another process); honours the
// control where it can. Lets the reader's exceptions pass.
using PictureReader = ReadingOutcome (*)(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                                         const ReadingControl& control);

// A reader whose reading goes on elsewhere while the caller does other work: `begin` hands
// the picture over (false: `outcome` holds the picture's outcome already), `collect` waits
// for the outcome of the picture handed over, on the same thread. The picture's pixels
// and the control must stay as they are until then. Both let the reader's exceptions pass.
struct OverlappedReader {
    bool (*begin)(const ZXing::ImageView& view, const ZXing::DecodeHints& hints, const ReadingControl& control,
                  ReadingOutcome& outcome);
    ReadingOutcome (*collect)();
};

// Reads at most one symbol, with `reader`, or here when it is null. Lets the reader's
// exceptions pass.
ReadingOutcome ReadOneBarcode(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                              const ReadingControl& control, PictureReader reader);

// As ReadOneBarcode with `reader`'s begin: false when `outcome` is final already (the
// picture needs no reader, or it was read at once); true when `reader.collect` gives it.
bool BeginOneBarcode(const ZXing::ImageView& view, const ZXing::DecodeHints& hints, const ReadingControl& control,
                     const OverlappedReader& reader, ReadingOutcome& outcome);

} // namespace vindrel
