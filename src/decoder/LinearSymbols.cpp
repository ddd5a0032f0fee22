/*
 * Follows a linear symbol from the line it was read on to its full height, paints symbols out of a
 * gray picture and makes turned or scaled views of it. LinearSymbolExtent samples the found line,
 * lets Follow walk away from it on both sides while Likeness says the bars still match, and builds
 * four corners from the two ends. PaintOver fills such corners, so the extent has to be taken
 * first: painting wipes out the bars it follows. Corners found in a TurnedView need ToPicture
 * before they fit the picture the view was made from. Pixels lie row by row without gaps, at y *
 * width + x.
 */
#include "LinearSymbols.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vindrel {
namespace {

struct Point {
    double x = 0;
    double y = 0;
};

Point operator+(Point a, Point b) {
    return {a.x + b.x, a.y + b.y};
}
Point operator-(Point a, Point b) {
    return {a.x - b.x, a.y - b.y};
}
Point operator*(Point a, double k) {
    return {a.x * k, a.y * k};
}

// Index 0 to 3, in the order top-left, top-right, bottom-right, bottom-left as the symbol is read.
Point Corner(const std::array<int, 8>& corners, std::size_t index) {
    return {static_cast<double>(corners[2 * index]), static_cast<double>(corners[2 * index + 1])};
}

// Shifts between neighbouring lines a slanted symbol's bars may have, in pixels.
constexpr int kLargestSlant = 2;
// Lines that may fail to match in a row (noise, a scratch) before the symbol is taken to end.
constexpr int kMissesAllowed = 2;
// How alike a line must be to its neighbour, and to the line the reader saw.
constexpr double kLikeNeighbour = 0.6;
constexpr double kLikeFound = 0.3;
// Less contrast than this along a line is no bar pattern.
constexpr double kFlat = 6.0;

// Gray values along the found line, moved `offset` across it and `shift` along the
// picture's other axis; empty when it leaves the picture.
class Lines {
public:
    Lines(const LumPicture& lum, Point from, Point to) : picture(lum), start(from) {
        const Point along = to - from;
        const double length = std::hypot(along.x, along.y);
        // One sample per pixel of length, both ends included: from (10,20) to (109,20) gives 100
        // samples and a step of (1,0). At least 2, or the step would divide by zero.
        samples = std::max(2, static_cast<int>(std::lround(length)) + 1);
        step = along * (1.0 / (samples - 1));
        // Lines nearer the horizontal are followed up and down, the others sideways.
        across = std::abs(along.x) >= std::abs(along.y) ? Point{0, 1} : Point{1, 0};
        sideways = std::abs(along.x) >= std::abs(along.y) ? Point{1, 0} : Point{0, 1};
    }

    // On false, `values` is only partly overwritten and must not be used: a single sample off the
    // picture rejects the whole line.
    bool Sample(int offset, int shift, std::vector<double>& values) const {
        values.resize(static_cast<std::size_t>(samples));
        const Point origin = start + across * offset + sideways * shift;
        for (int i = 0; i < samples; ++i) {
            const Point at = origin + step * i;
            const long x = std::lround(at.x);
            const long y = std::lround(at.y);
            if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) {
                return false;
            }
            values[static_cast<std::size_t>(i)] =
                picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                               static_cast<std::size_t>(x)];
        }
        return true;
    }

    Point Across() const { return across; }
    Point Sideways() const { return sideways; }

private:
    // Held by reference: the picture must outlive this object and stay unpainted while lines are
    // sampled from it.
    const LumPicture& picture;
    Point start;
    Point step;
    Point across;
    Point sideways;
    int samples = 2;
};

// Pearson correlation; 0 where either has no contrast.
double Likeness(const std::vector<double>& a, const std::vector<double>& b) {
    // Both lines must have the same length, as lines sampled from one Lines object do; `b` is
    // indexed by the size of `a`.
    const auto n = static_cast<double>(a.size());
    double meanA = 0;
    double meanB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= n;
    meanB /= n;
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }
    // Compares standard deviations: a line alternating between 100 and 110 has 5 and counts as
    // flat. This also keeps the division below from meeting zero.
    if (std::sqrt(aa / n) < kFlat || std::sqrt(bb / n) < kFlat) {
        return 0;
    }
    return ab / std::sqrt(aa * bb);
}

// The last line that matched on one side; offset 0 means that none did.
struct Reach {
    int offset = 0;
    int shift = 0;
};

// How far the bar pattern goes on one side (`direction` +1 or -1) of the found line.
Reach Follow(const Lines& lines, const std::vector<double>& found, int direction, int longest) {
    Reach reach;
    std::vector<double> previous = found;
    std::vector<double> candidate;
    std::vector<double> best;
    int shift = 0;
    int misses = 0;
    for (int offset = direction; std::abs(offset) <= longest; offset += direction) {
        double bestLikeness = -1;
        int bestShift = shift;
        // The window is centred on the last accepted shift, so a steady slant adds up over many
        // lines: after a shift of 5, shifts 3 to 7 are tried.
        for (int s = shift - kLargestSlant; s <= shift + kLargestSlant; ++s) {
            if (!lines.Sample(offset, s, candidate)) {
                continue;
            }
            const double likeness = Likeness(candidate, previous);
            if (likeness > bestLikeness) {
                bestLikeness = likeness;
                bestShift = s;
                // Keeps the winning samples without copying; the next Sample overwrites what
                // `candidate` receives.
                best.swap(candidate);
            }
        }
        // The neighbour test lets the pattern change gradually, the looser test against the found
        // line stops it from drifting into another one. The order matters: if every shift left the
        // picture, bestLikeness is still -1 and `best`, perhaps empty, is not looked at.
        if (bestLikeness >= kLikeNeighbour && Likeness(best, found) >= kLikeFound) {
            reach = {offset, bestShift};
            shift = bestShift;
            previous.swap(best);
            misses = 0;
        } else if (++misses > kMissesAllowed) {
            break;
        }
    }
    return reach;
}

} // namespace

LumPicture LumCopyOf(const ZXing::ImageView& view) {
    LumPicture lum;
    lum.width = view.width();
    lum.height = view.height();
    lum.pixels.resize(static_cast<std::size_t>(lum.width) * static_cast<std::size_t>(lum.height));
    const ZXing::ImageFormat format = view.format();
    const bool gray = format == ZXing::ImageFormat::Lum;
    const int red = gray ? 0 : ZXing::RedIndex(format);
    const int green = gray ? 0 : ZXing::GreenIndex(format);
    const int blue = gray ? 0 : ZXing::BlueIndex(format);
    std::uint8_t* target = lum.pixels.data();
    for (int y = 0; y < lum.height; ++y) {
        for (int x = 0; x < lum.width; ++x) {
            const std::uint8_t* pixel = view.data(x, y);
            *target++ = gray ? *pixel : ZXing::RGBToLum(pixel[red], pixel[green], pixel[blue]);
        }
    }
    return lum;
}

std::array<int, 8> LinearSymbolExtent(const LumPicture& picture, const std::array<int, 8>& found) {
    // The reader's find spans the few lines it read: its middle line stands for them.
    const Point start = (Corner(found, 0) + Corner(found, 3)) * 0.5;
    const Point end = (Corner(found, 1) + Corner(found, 2)) * 0.5;
    const Lines lines(picture, start, end);
    std::vector<double> line;
    // Without a full line to compare with, the find is returned as it came.
    if (!lines.Sample(0, 0, line)) {
        return found;
    }
    const Point along = end - start;
    const int longest = std::max(picture.width, picture.height);
    const Reach before = Follow(lines, line, -1, longest);
    const Reach after = Follow(lines, line, +1, longest);
    // The symbol's top lies to the left of its reading direction.
    const Point up{along.y, -along.x};
    const Point across = lines.Across();
    // The sign tells which side is up for the reader. Read left to right, along is (100,0), up
    // (0,-100) and across (0,1): the product is -100, so the lines before, higher in the picture,
    // are the top. Read right to left it is +100 and the sides swap.
    const bool beforeIsTop = across.x * up.x + across.y * up.y < 0;
    const Reach& top = beforeIsTop ? before : after;
    const Reach& bottom = beforeIsTop ? after : before;
    const auto offsetOf = [&](const Reach& reach) { return across * reach.offset + lines.Sideways() * reach.shift; };
    // With start (50,100), end (250,100), top reach {-30, 0} and bottom reach {40, 4}, the corners
    // are (50,70), (250,70), (254,140) and (54,140).
    const Point corners[4] = {start + offsetOf(top), end + offsetOf(top), end + offsetOf(bottom),
                              start + offsetOf(bottom)};
    std::array<int, 8> extent{};
    for (std::size_t i = 0; i < 4; ++i) {
        extent[2 * i] = static_cast<int>(std::lround(corners[i].x));
        extent[2 * i + 1] = static_cast<int>(std::lround(corners[i].y));
    }
    return extent;
}

void PaintOver(LumPicture& picture, const std::array<int, 8>& corners) {
    Point p[4];
    for (std::size_t i = 0; i < 4; ++i) {
        p[i] = Corner(corners, i);
    }
    // Grown by a quiet zone along the bars' direction and a little across them, so that
    // no partial bar is left to be found again.
    const Point along = ((p[1] - p[0]) + (p[2] - p[3])) * 0.5;
    // At least 1, so that corners falling together do not divide by zero.
    const double length = std::max(1.0, std::hypot(along.x, along.y));
    const Point unitAlong = along * (1.0 / length);
    // Points from the symbol's top to its bottom, given corners in reading order; in another order
    // the growth below could shrink the area instead.
    const Point unitAcross{-unitAlong.y, unitAlong.x};
    // A symbol 200 pixels long grows by 16 at each end, one of 30 by the minimum of 4.
    const double growAlong = std::max(4.0, 0.08 * length);
    const double growAcross = 3.0;
    p[0] = p[0] - unitAlong * growAlong - unitAcross * growAcross;
    p[1] = p[1] + unitAlong * growAlong - unitAcross * growAcross;
    p[2] = p[2] + unitAlong * growAlong + unitAcross * growAcross;
    p[3] = p[3] - unitAlong * growAlong + unitAcross * growAcross;
    double top = p[0].y;
    double bottom = p[0].y;
    for (const Point& corner : p) {
        top = std::min(top, corner.y);
        bottom = std::max(bottom, corner.y);
    }
    // Clamped before any conversion: corners may lie off the picture.
    const int firstRow = static_cast<int>(std::floor(std::clamp(top, 0.0, static_cast<double>(picture.height))));
    // The differing clamp limits leave no rows for a symbol wholly off the picture: above it the
    // last row is -1, below it the first row is the height.
    const int lastRow = static_cast<int>(std::ceil(std::clamp(bottom, -1.0, picture.height - 1.0)));
    // The paper's tone: the brightest pixels around the symbol's middle line.
    std::uint8_t paper = 0;
    // p[0] and p[3] are already grown here. For a length of 200, the samples therefore start 24
    // pixels before the first bar, 8 outside the area to be painted, where paper is likeliest.
    const Point middleStart = (p[0] + p[3]) * 0.5;
    for (int i = 0; i <= 64; ++i) {
        const Point at = middleStart + along * (i / 64.0) - unitAlong * (growAlong * 0.5);
        const long x = std::lround(at.x);
        const long y = std::lround(at.y);
        if (x >= 0 && y >= 0 && x < picture.width && y < picture.height) {
            paper =
                std::max(paper, picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                               static_cast<std::size_t>(x)]);
        }
    }
    // Each row's span inside the convex quadrilateral.
    for (int y = firstRow; y <= lastRow; ++y) {
        const double row = y + 0.5;
        // Starting values that leave the span empty if no edge crosses the row.
        double left = picture.width;
        double right = -1;
        for (std::size_t i = 0; i < 4; ++i) {
            const Point a = p[i];
            const Point b = p[(i + 1) % 4];
            if ((a.y <= row && b.y >= row) || (b.y <= row && a.y >= row)) {
                // A level edge has no single crossing and would divide by zero, so both its ends
                // count. Otherwise the crossing is interpolated: the edge from (10,0) to (20,10)
                // meets row 4.5 at x = 14.5.
                const double x = a.y == b.y ? std::min(a.x, b.x) : a.x + (row - a.y) * (b.x - a.x) / (b.y - a.y);
                const double xEnd = a.y == b.y ? std::max(a.x, b.x) : x;
                left = std::min(left, x);
                right = std::max(right, xEnd);
            }
        }
        const int from = static_cast<int>(std::floor(std::clamp(left, 0.0, static_cast<double>(picture.width))));
        const int to = static_cast<int>(std::ceil(std::clamp(right, -1.0, picture.width - 1.0)));
        if (from <= to) {
            std::fill_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture.width + from, to - from + 1,
                        paper);
        }
    }
}

PictureView TurnedView(const LumPicture& picture, double degrees, double scale) {
    PictureView view;
    const double radians = degrees * 3.14159265358979323846 / 180.0;
    view.cosine = std::cos(radians);
    view.sine = std::sin(radians);
    view.scale = scale;
    view.middleX = picture.width / 2.0;
    view.middleY = picture.height / 2.0;
    // The box around the turned picture: 400 x 300 turned by 45 degrees needs 494.97 each way,
    // rounded up to 495. Absolute values make -45 degrees give the same.
    const double width = (std::abs(view.cosine) * picture.width + std::abs(view.sine) * picture.height) * scale;
    const double height = (std::abs(view.sine) * picture.width + std::abs(view.cosine) * picture.height) * scale;
    view.picture.width = std::max(1, static_cast<int>(std::ceil(width)));
    view.picture.height = std::max(1, static_cast<int>(std::ceil(height)));
    view.viewMiddleX = view.picture.width / 2.0;
    view.viewMiddleY = view.picture.height / 2.0;
    // White beforehand, since view pixels that show nothing of the picture are skipped below and
    // should look like paper.
    view.picture.pixels.assign(
        static_cast<std::size_t>(view.picture.width) * static_cast<std::size_t>(view.picture.height), 255);
    std::uint8_t* target = view.picture.pixels.data();
    for (int y = 0; y < view.picture.height; ++y) {
        for (int x = 0; x < view.picture.width; ++x, ++target) {
            // Bilinear, from the point of the picture this view pixel shows.
            const double dx = (x + 0.5 - view.viewMiddleX) / scale;
            const double dy = (y + 0.5 - view.viewMiddleY) / scale;
            // The turn backwards, from view to picture, so that no view pixel is left as a hole.
            // The halves go from pixel index to pixel centre and back; unturned and at scale 1,
            // each pixel maps to itself.
            const double px = view.cosine * dx + view.sine * dy + view.middleX - 0.5;
            const double py = -view.sine * dx + view.cosine * dy + view.middleY - 0.5;
            const double fx = std::floor(px);
            const double fy = std::floor(py);
            const int x0 = static_cast<int>(fx);
            const int y0 = static_cast<int>(fy);
            // All four neighbours must exist, as row[1] and next[1] are read below.
            if (x0 < 0 || y0 < 0 || x0 + 1 >= picture.width || y0 + 1 >= picture.height) {
                continue;
            }
            const double ax = px - fx;
            const double ay = py - fy;
            const std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y0) * picture.width + x0;
            const std::uint8_t* next = row + picture.width;
            const double value =
                (row[0] * (1 - ax) + row[1] * ax) * (1 - ay) + (next[0] * (1 - ax) + next[1] * ax) * ay;
            *target = static_cast<std::uint8_t>(std::lround(value));
        }
    }
    return view;
}

// The same backward turn as in TurnedView, without the half pixels. In a 600 x 450 view of a 400 x
// 300 picture at scale 1.5, (450,225) becomes (300,150). Corners in the view's white margin may
// land outside the picture, which PaintOver clamps.
std::array<int, 8> ToPicture(const PictureView& view, const std::array<int, 8>& corners) {
    std::array<int, 8> mapped{};
    for (std::size_t i = 0; i < 4; ++i) {
        const double dx = (corners[2 * i] - view.viewMiddleX) / view.scale;
        const double dy = (corners[2 * i + 1] - view.viewMiddleY) / view.scale;
        mapped[2 * i] = static_cast<int>(std::lround(view.cosine * dx + view.sine * dy + view.middleX));
        mapped[2 * i + 1] = static_cast<int>(std::lround(-view.sine * dx + view.cosine * dy + view.middleY));
    }
    return mapped;
}

} // namespace vindrel
