#include "EvenLight.h"

#include <algorithm>
#include <cstddef>

namespace vindrel {
namespace {

// Blocks of this share of the larger side; the paper's tone at a place is the brightest
// of the 3x3 blocks around it, wider than the widest bar of any symbol that fits.
constexpr int kBlocksAlongLargerSide = 24;
constexpr int kSmallestBlock = 8;
// Darker places than this share of the brightest paper are no paper: not lifted further,
// so that shadows are not turned into noise as loud as bars.
constexpr int kDarkestPaperShare = 4;

} // namespace

LumPicture EvenedLight(const LumPicture& picture) {
    LumPicture evened;
    evened.width = picture.width;
    evened.height = picture.height;
    evened.pixels.resize(picture.pixels.size());
    if (picture.width <= 0 || picture.height <= 0) {
        return evened;
    }
    const int block = std::max(kSmallestBlock, std::max(picture.width, picture.height) / kBlocksAlongLargerSide);
    const int columns = (picture.width + block - 1) / block;
    const int rows = (picture.height + block - 1) / block;
    const auto at = [columns](int row, int column) {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column);
    };
    std::vector<int> brightest(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* pixel = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width;
        for (int x = 0; x < picture.width; ++x, ++pixel) {
            int& tone = brightest[at(y / block, x / block)];
            tone = std::max(tone, static_cast<int>(*pixel));
        }
    }
    std::vector<double> paper(brightest.size());
    int brightestPaper = 1;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            int tone = 0;
            for (int nr = std::max(0, r - 1); nr <= std::min(rows - 1, r + 1); ++nr) {
                for (int nc = std::max(0, c - 1); nc <= std::min(columns - 1, c + 1); ++nc) {
                    tone = std::max(tone, brightest[at(nr, nc)]);
                }
            }
            paper[at(r, c)] = tone;
            brightestPaper = std::max(brightestPaper, tone);
        }
    }
    const double darkestPaper = std::max(1, brightestPaper / kDarkestPaperShare);
    for (double& tone : paper) {
        tone = 255.0 / std::max(tone, darkestPaper);
    }
    // Each pixel's gain, bilinear between the blocks' middles.
    std::vector<double> rowGain(static_cast<std::size_t>(columns));
    for (int y = 0; y < picture.height; ++y) {
        const double fy = std::clamp((y + 0.5) / block - 0.5, 0.0, rows - 1.0);
        const int r0 = static_cast<int>(fy);
        const int r1 = std::min(rows - 1, r0 + 1);
        const double ay = fy - r0;
        for (int c = 0; c < columns; ++c) {
            rowGain[static_cast<std::size_t>(c)] = paper[at(r0, c)] * (1 - ay) + paper[at(r1, c)] * ay;
        }
        const std::size_t offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width);
        for (int x = 0; x < picture.width; ++x) {
            const double fx = std::clamp((x + 0.5) / block - 0.5, 0.0, columns - 1.0);
            const auto c0 = static_cast<std::size_t>(fx);
            const std::size_t c1 = std::min(static_cast<std::size_t>(columns - 1), c0 + 1);
            const double ax = fx - static_cast<double>(c0);
            const double gain = rowGain[c0] * (1 - ax) + rowGain[c1] * ax;
            const double value = picture.pixels[offset + static_cast<std::size_t>(x)] * gain;
            evened.pixels[offset + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(std::min(255.0, value + 0.5));
        }
    }
    return evened;
}

} // namespace vindrel
