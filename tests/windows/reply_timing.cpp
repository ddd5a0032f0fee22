// How long one reading takes through the decode helper when the reader itself has almost
// nothing to do: what is left is the way there and back. A small picture without a code,
// read over and over; prints the median, the 90th percentile and the slowest, in ms.
// Usage: reply_timing [ROUNDS]
#include "decoder/DecodeOptions.h"
#include "isolation/DecodeWorker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 200;
    std::vector<unsigned char> pixels(64 * 64, 0x80);
    const ZXing::ImageView view(pixels.data(), 64, 64, ZXing::ImageFormat::Lum);
    const ZXing::DecodeHints hints = vindrel::DecodeHintsFor(true);
    if (!vindrel::DecodeWorkerAvailable()) {
        std::fprintf(stderr, "no decode helper can be run\n");
        return 1;
    }
    // The first reading starts the helper; it is not what is measured.
    vindrel::ReadInDecodeWorker(view, hints, vindrel::UnhurriedReading());
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto began = std::chrono::steady_clock::now();
        vindrel::ReadInDecodeWorker(view, hints, vindrel::UnhurriedReading());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
        if (vindrel::DecodeWorkerIdForTesting() == 0) {
            std::fprintf(stderr, "the helper ended during reading %d\n", i);
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("reply of one reading, %d rounds: median %.3f ms, p90 %.3f ms, max %.3f ms\n", rounds,
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
    return 0;
}
