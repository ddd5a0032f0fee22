// The decode worker: a helper program that runs the barcode reader, so that a reader that
// aborts on some picture ends the helper instead of the host. Each thread that decodes has
// its own worker (no locks, no thread waits for another's frame): started at the thread's
// first frame, replaced after it died, killed and reaped when the thread ends. It dies with
// the host as well. A frame in the shared frame pool (every camera picture) reaches it in
// place; any other frame is copied into shared memory kept from frame to frame.
//
// Nothing the worker does is trusted: every reply is checked, every wait has an absolute
// deadline, it is signalled only through a handle that names it alone, and it may spoil no
// memory of the host. See README.md beside this file.
#pragma once

#include "decoder/BarcodeReader.h"

#include <atomic>
#include <string>
#include <vector>

namespace vindrel {

// Reads the frame in the calling thread's worker, starting one unless it is resting after
// repeated faults (then the frame is nothing found, said once per rest); in this process
// only where no helper program can be run at all. A worker that ends, misses its deadline
// or answers what cannot be the reader's answer is ended, and the frame is nothing found.
// Gives up, ending the worker, at once when the control is interrupted, and a while after
// it is hurried or finishing. Throws the kind of exception the reader threw in the worker.
ReadingOutcome ReadInDecodeWorker(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                                  const ReadingControl& control);

// The same reading, with the frame handed over by `begin` and its outcome taken by
// `collect` on the same thread, so that the thread can capture the next frame meanwhile.
// A frame begun and never collected ends the worker at the next begin.
const OverlappedReader& OverlappedDecodeWorker();

// Every symbol of one picture, read in the calling thread's worker.
struct PictureOutcome {
    enum class Status {
        Read,        // readings hold every symbol found
        NotAPicture, // the file's bytes decode to no picture
        Failed,      // the worker ended, was late, answered nonsense or the reader threw
        InProcess,   // no helper program can be run at all: the caller reads the picture
                     // (Failed instead where the host requires the helper)
    };
    Status status = Status::Failed;
    int width = 0; // of the picture read
    int height = 0;
    std::vector<BarcodeReading> readings;
    std::string trouble; // why it failed, or why it is read in this process, for the host
};

// The picture's every symbol, in the worker as a scan's frame would be.
PictureOutcome ReadPictureInDecodeWorker(const ZXing::ImageView& view, const ZXing::DecodeHints& hints);

// The same for the picture a file's bytes decode to; the worker decodes them, so a file
// that crashes the image decoder ends the worker, not the host.
PictureOutcome ReadPictureFileInDecodeWorker(const std::string& fileBytes, const ZXing::DecodeHints& hints);

// Starts the calling thread's worker unless it runs or rests; false only when no helper
// program can be run at all, so that frames are read in-process.
bool DecodeWorkerAvailable();

// Tests only: kills the calling thread's worker as something outside could, and returns
// once its end can be seen; the worker is left unreaped for the next frame to find.
void KillDecodeWorkerForTesting();

// Tests only: process id of the calling thread's worker, 0 when none runs.
long DecodeWorkerIdForTesting();

// Tests only: how long a reading may take before its worker is ended (0: back to the
// library's own limit of 30 seconds).
void SetDecodeWorkerReplyLimitForTesting(int milliseconds);

// Tests only: frames the calling thread copied for its workers, rather than handing
// them over in place from the frame pool.
unsigned long DecodeWorkerCopiesForTesting();

// Tests only: workers started from now on get no shared memory, as where no read-only
// access to it can be had, and receive the pixels inside each request.
void SendFramesInlineForTesting(bool inlineFrames);

// Tests only: forgets the calling thread's faults and rest.
void ForgetDecodeWorkerFaultsForTesting();

} // namespace vindrel
