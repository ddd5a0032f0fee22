// What reading a picture's linear symbols one at a time needs: the reader compares two
// finds of the same linear symbol only when one was seen on a single line and aborts
// otherwise (a symbol found again at another scale, rotation or place), so each find is
// read alone, followed along its bars to its whole extent and painted over before the next.
#pragma once

#include <ZXing/ImageView.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vindrel {

// Gray copy of a picture that the symbols found are painted over in.
struct LumPicture {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

// The reader's own luminance of each pixel.
LumPicture LumCopyOf(const ZXing::ImageView& view);

// Where a linear symbol seen along the line from `start` to `end` (the reader's find:
// its first and last bar, in reading order) lies whole: corners top-left, top-right,
// bottom-right, bottom-left as x,y pairs, found by following its bar pattern across the
// picture.
std::array<int, 8> LinearSymbolExtent(const LumPicture& picture, const std::array<int, 8>& found);

// The picture turned by `degrees` (clockwise) and scaled by `scale` about its middle, on
// a canvas that holds all of it: linear symbols the reader cannot find at the slant they
// have, or with modules too thin, it finds in such a view.
struct PictureView {
    LumPicture picture;
    // Picture point = along * (x - shiftX) + across * (y - shiftY) in each axis; see ToPicture.
    double cosine = 1;
    double sine = 0;
    double scale = 1;
    double middleX = 0; // of the original picture
    double middleY = 0;
    double viewMiddleX = 0;
    double viewMiddleY = 0;
};
PictureView TurnedView(const LumPicture& picture, double degrees, double scale);

// Corners found in the view, in the original picture's pixels.
std::array<int, 8> ToPicture(const PictureView& view, const std::array<int, 8>& corners);

// Paints the symbol with the corners given (and its quiet zone) in the picture's paper tone.
void PaintOver(LumPicture& picture, const std::array<int, 8>& corners);

} // namespace vindrel
