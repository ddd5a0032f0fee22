/*
 * Tints runs of three-byte pixels in place, or copies them in reverse order with an optional tint.
 * Both work in blocks of 16 pixels with vector instructions and finish the remaining pixels byte
 * by byte, and the vector and scalar arithmetic agree exactly, so no seam shows where a block
 * ends. MirrorRun picks between a byte-shuffle path, on x86 processors that have it, and a
 * portable path that splits the channels into planes; both give the same bytes. The tables are
 * built at compile time and only read afterwards.
 */
#include "GuidePixels.h"

#include <opencv2/core/hal/intrin.hpp>

#include <array>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VINDREL_GUIDE_X86 1
#endif

namespace vindrel {
namespace {

constexpr int kTint[3] = {255, 153, 51};
constexpr std::ptrdiff_t kPixelBytes = 3;

// 0.2 * tint + 0.8 * v is exactly (tint + 4v) / 5, whose fraction is a multiple of 0.2
// and never one half: OpenCV's float sum rounds to what (tint + 4v + 2) / 5 gives. In
// vectors the division is x * 13108 >> 16, equal to x / 5 for every x below 16384.
constexpr int kRoundingHalf = 2;
// 65536 / 5 is 13107.2, and it has to be rounded up: with 13107, x = 5 would give 65535 >> 16 = 0
// instead of 1.
constexpr std::uint16_t kFifth = 13108;

// A block is 16 pixels, 48 bytes in three vectors: the channel pattern repeats per block.
constexpr int kBlockPixels = 16;
constexpr int kBlockBytes = 3 * kBlockPixels;

// tint + 2 for every byte of a block, as six vectors of eight 16-bit lanes.
constexpr std::array<std::uint16_t, kBlockBytes> kBlockTints = [] {
    std::array<std::uint16_t, kBlockBytes> tints{};
    for (int i = 0; i < kBlockBytes; ++i) {
        // Lane i belongs to channel i % 3, so the first vector holds 257, 155, 53, 257, 155, 53,
        // 257, 155. The next vector starts at red, which is why the six are not interchangeable.
        tints[i] = static_cast<std::uint16_t>(kTint[i % 3] + kRoundingHalf);
    }
    return tints;
}();

// Widens to 16 bits because 4v + tint + 2 reaches 1277, still far below the 16384 limit of the
// division. For green 100 the sum is 555, and 555 * 13108 >> 16 = 111. Results stay within 255, so
// the saturating pack never alters one. The tint lanes must match the channel order of the bytes
// passed in.
inline cv::v_uint8x16 TintVector(const cv::v_uint8x16& bytes, const cv::v_uint16x8& lowTints,
                                 const cv::v_uint16x8& highTints) {
    cv::v_uint16x8 low;
    cv::v_uint16x8 high;
    cv::v_expand(bytes, low, high);
    const cv::v_uint16x8 fifth = cv::v_setall_u16(kFifth);
    low = cv::v_mul_hi(cv::v_shl<2>(low) + lowTints, fifth);
    high = cv::v_mul_hi(cv::v_shl<2>(high) + highTints, fifth);
    return cv::v_pack(low, high);
}

// Pixels [from, count) of a mirrored run, one byte at a time.
void MirrorTail(const std::uint8_t* source, std::uint8_t* target, int from, int count, bool tint) {
    for (int j = from; j < count; ++j) {
        // Counts from the end of the whole run, not of the tail, so it continues where the blocks
        // stopped: with count 20 and from 16, targets 16 to 19 take source pixels 3 to 0.
        const std::uint8_t* pixel = source + kPixelBytes * (count - 1 - j);
        for (int c = 0; c < 3; ++c) {
            target[3 * j + c] = tint ? TintedByte(pixel[c], c) : pixel[c];
        }
    }
}

#if defined(VINDREL_GUIDE_X86)

// Reversing a block's pixels: output vector k takes its bytes from input vector i where
// the mask names a byte, and nothing (-128) elsewhere.
using ShuffleMask = std::array<std::int8_t, 16>;
constexpr std::array<std::array<ShuffleMask, 3>, 3> kReverseMasks = [] {
    std::array<std::array<ShuffleMask, 3>, 3> masks{};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
            for (int b = 0; b < 16; ++b) {
                const int out = 16 * k + b;
                // Reverses the pixel index but keeps the channel order within a pixel. Output byte
                // 0 comes from input byte 45, the blue of pixel 15, so masks[0][2][0] is 13 and
                // the other two vectors' masks hold -128 there.
                const int in = 3 * (kBlockPixels - 1 - out / 3) + out % 3;
                masks[k][i][b] = static_cast<std::int8_t>(in / 16 == i ? in % 16 : -128);
            }
        }
    }
    return masks;
}();

inline __m128i Load(const void* at) {
    // Unaligned load: runs start at any pixel, and the tables are aligned only for their element
    // type.
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

// The arithmetic of TintVector in plain SSE2; interleaving with zero widens the bytes to 16 bits.
inline __m128i TintSse2(__m128i bytes, __m128i lowTints, __m128i highTints) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i fifth = _mm_set1_epi16(static_cast<short>(kFifth));
    __m128i low = _mm_unpacklo_epi8(bytes, zero);
    __m128i high = _mm_unpackhi_epi8(bytes, zero);
    low = _mm_mulhi_epu16(_mm_add_epi16(_mm_slli_epi16(low, 2), lowTints), fifth);
    high = _mm_mulhi_epu16(_mm_add_epi16(_mm_slli_epi16(high, 2), highTints), fifth);
    return _mm_packus_epi16(low, high);
}

// A block's first output vector draws only on input vectors 1 and 2, its last only on
// 0 and 1 (the masks show it); the unused shuffles are left out.
__attribute__((target("ssse3"))) void MirrorRunSsse3(const std::uint8_t* source, std::uint8_t* target, int count,
                                                     bool tint) {
    // The attribute lets the compiler use SSSE3 in this function alone, so it may be called only
    // after HasSsse3 has returned true.
    const __m128i m01 = Load(kReverseMasks[0][1].data());
    const __m128i m02 = Load(kReverseMasks[0][2].data());
    const __m128i m10 = Load(kReverseMasks[1][0].data());
    const __m128i m11 = Load(kReverseMasks[1][1].data());
    const __m128i m12 = Load(kReverseMasks[1][2].data());
    const __m128i m20 = Load(kReverseMasks[2][0].data());
    const __m128i m21 = Load(kReverseMasks[2][1].data());
    __m128i tints[6];
    for (int h = 0; h < 6; ++h) {
        tints[h] = Load(kBlockTints.data() + std::ptrdiff_t{8} * h);
    }
    int j = 0;
    for (; j + kBlockPixels <= count; j += kBlockPixels) {
        // Targets fill forwards while the source is read backwards from its end: with count 20 the
        // first block reads source pixels 4 to 19, leaving 0 to 3 for the tail.
        const std::uint8_t* from = source + kPixelBytes * (count - j - kBlockPixels);
        const __m128i a = Load(from);
        const __m128i b = Load(from + 16);
        const __m128i c = Load(from + 32);
        // A shuffle writes zero where its mask is negative, and each output byte is named by
        // exactly one input's mask, so OR joins the parts without mixing them.
        __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(b, m01), _mm_shuffle_epi8(c, m02));
        __m128i out1 =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)), _mm_shuffle_epi8(c, m12));
        __m128i out2 = _mm_or_si128(_mm_shuffle_epi8(a, m20), _mm_shuffle_epi8(b, m21));
        if (tint) {
            out0 = TintSse2(out0, tints[0], tints[1]);
            out1 = TintSse2(out1, tints[2], tints[3]);
            out2 = TintSse2(out2, tints[4], tints[5]);
        }
        std::uint8_t* to = target + kPixelBytes * j;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), out1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), out2);
    }
    MirrorTail(source, target, j, count, tint);
}

bool HasSsse3() {
    // The processor is asked once, on the first call; initialisation of a local static is
    // thread-safe, so runs may start on several threads.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

#endif

} // namespace

std::uint8_t TintedByte(std::uint8_t value, int channel) {
    // Computed in int, so nothing overflows before the division: blue 0 becomes 257 / 5 = 51, and
    // blue 255 becomes 1277 / 5 = 255.
    return static_cast<std::uint8_t>((kTint[channel] + 4 * value + kRoundingHalf) / 5);
}

void TintRun(std::uint8_t* pixels, int count) {
    cv::v_uint16x8 tints[6];
    for (int h = 0; h < 6; ++h) {
        tints[h] = cv::v_load(kBlockTints.data() + std::ptrdiff_t{8} * h);
    }
    const int bytes = 3 * count;
    int i = 0;
    for (; i + kBlockBytes <= bytes; i += kBlockBytes) {
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint8_t* at = pixels + i + 16 * k;
            cv::v_store(at, TintVector(cv::v_load(at), tints[2 * k], tints[2 * k + 1]));
        }
    }
    // Blocks end on a pixel boundary, 48 being a multiple of 3, so i % 3 is still the channel. For
    // 100 pixels, six blocks cover 288 bytes and this loop does the last 12.
    for (; i < bytes; ++i) {
        pixels[i] = TintedByte(pixels[i], i % 3);
    }
}

void MirrorRunGeneric(const std::uint8_t* source, std::uint8_t* target, int count, bool tint) {
    cv::v_uint16x8 tints[3];
    for (int c = 0; c < 3; ++c) {
        // After deinterleaving, a plane holds a single channel, so one tint value fills all lanes
        // and serves both halves.
        tints[c] = cv::v_setall_u16(static_cast<std::uint16_t>(kTint[c] + kRoundingHalf));
    }
    int j = 0;
    for (; j + kBlockPixels <= count; j += kBlockPixels) {
        cv::v_uint8x16 planes[3];
        cv::v_load_deinterleave(source + kPixelBytes * (count - j - kBlockPixels), planes[0], planes[1], planes[2]);
        for (int c = 0; c < 3; ++c) {
            // Reversing each plane by itself reverses the pixels; interleaving them again restores
            // the blue, green, red order.
            planes[c] = cv::v_reverse(planes[c]);
            if (tint) {
                planes[c] = TintVector(planes[c], tints[c], tints[c]);
            }
        }
        cv::v_store_interleave(target + kPixelBytes * j, planes[0], planes[1], planes[2]);
    }
    MirrorTail(source, target, j, count, tint);
}

void MirrorRun(const std::uint8_t* source, std::uint8_t* target, int count, bool tint) {
#if defined(VINDREL_GUIDE_X86)
    if (HasSsse3()) {
        MirrorRunSsse3(source, target, count, tint);
        return;
    }
#endif
    MirrorRunGeneric(source, target, count, tint);
}

} // namespace vindrel
