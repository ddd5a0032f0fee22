// Random pictures through the decoder, as a gateway hands each camera frame to it.
// Runs through the decode worker when VINDREL_DECODE_WORKER names it, in-process otherwise
// (scripts/fuzz.sh chooses); in-process, an abort inside the reader ends the run.
#include "FuzzFrame.h"
#include "decoder/Decoder.h"
#include "isolation/DecodeWorker.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "decode_fuzzer: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vfuzz::FuzzFrame frame = vfuzz::MakeFrame(data, size);
    static DecodeBarcode decoder; // a gateway keeps one for all its frames
    decoder.reader = &vindrel::ReadInDecodeWorker;
    decoder.SetEANSupport((frame.flags & vfuzz::Ean) != 0);
    try {
        decoder.decode(frame.picture);
    } catch (const std::exception&) {
        // The documented way out for layouts the reader refuses and for a worker that died.
        return 0;
    }
    if (decoder.isDecoded.load()) {
        if (decoder.barcodeFormat.empty() || decoder.barcodeFormat == "Format: Error!!!") {
            Broken("a decoded frame without a format name");
        }
    } else if (decoder.barcodeData != L"Data: Error!!!" || decoder.barcodeFormat != "Format: Error!!!") {
        Broken("a frame without a code left another result behind");
    }
    return 0;
}
