/*
 * Reads a picture's width and height straight from its leading header fields, without decoding.
 * DeclaredSize tells formats apart by signature and takes fixed-offset fields itself; JPEG
 * segments, TIFF directories and PNM text go to helpers that walk them. They share one
 * bounds-checked view of the file, whose number readers check nothing, so a Has or Starts covering
 * the same bytes must come first. On false, width and height may already have been written and
 * mean nothing.
 */
#include "DeclaredSize.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace vindrel::pictures {
namespace {

// Keeps a reference, so the string must outlive it.
class Bytes {
public:
    explicit Bytes(const std::string& file) : bytes(file) {}

    // Subtracts only once `at` is known to lie within the file, so neither step can wrap: with 10
    // bytes, Has(8, 4) compares 4 with 2 and fails.
    bool Has(std::size_t at, std::size_t count) const { return at <= bytes.size() && count <= bytes.size() - at; }
    // Through unsigned char, because a plain char may be signed and 0xD8 would widen to a huge
    // number.
    std::uint32_t At(std::size_t at) const { return static_cast<unsigned char>(bytes[at]); }
    std::uint32_t Big16(std::size_t at) const { return At(at) << 8 | At(at + 1); }
    std::uint32_t Big32(std::size_t at) const { return Big16(at) << 16 | Big16(at + 2); }
    std::uint32_t Little16(std::size_t at) const { return At(at + 1) << 8 | At(at); }
    std::uint32_t Little24(std::size_t at) const { return At(at + 2) << 16 | Little16(at); }
    std::uint32_t Little32(std::size_t at) const { return Little16(at + 2) << 16 | Little16(at); }
    // The wanted text ends at its first zero byte, so signatures containing one are compared byte
    // by byte instead.
    bool Starts(std::size_t at, const char* text) const {
        const std::string wanted(text);
        return Has(at, wanted.size()) && bytes.compare(at, wanted.size(), wanted) == 0;
    }
    std::size_t Size() const { return bytes.size(); }
    char Char(std::size_t at) const { return bytes[at]; }

private:
    const std::string& bytes;
};

bool Jpeg(const Bytes& b, long long& width, long long& height) {
    // The first segment follows the two bytes FF D8 that the caller has checked.
    std::size_t at = 2;
    while (b.Has(at, 4)) {
        if (b.At(at) != 0xFF) {
            return false;
        }
        const std::uint32_t marker = b.At(at + 1);
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        // These markers stand alone, with no length field to skip by.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // Frame headers carry the size; C4, C8 and CC lie in the same range but are no frame
        // headers.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (!b.Has(at, 9)) {
                return false;
            }
            // Height comes before width: FF C0 00 11 08 01 E0 02 80 gives 480, then 640.
            height = b.Big16(at + 5);
            width = b.Big16(at + 7);
            return true;
        }
        // The length counts its own two bytes but not the marker's: a length of 16 moves on by 18.
        at += 2 + b.Big16(at + 2);
    }
    return false;
}

bool Tiff(const Bytes& b, long long& width, long long& height) {
    const bool big = b.Starts(0, "MM");
    const auto u16 = [&](std::size_t at) { return big ? b.Big16(at) : b.Little16(at); };
    const auto u32 = [&](std::size_t at) { return big ? b.Big32(at) : b.Little32(at); };
    // The caller has made sure that bytes 4 to 7 exist; the offset they hold may point anywhere,
    // so it is checked before use.
    const std::size_t directory = u32(4);
    if (!b.Has(directory, 2)) {
        return false;
    }
    const std::uint32_t entries = u16(directory);
    bool haveWidth = false;
    bool haveHeight = false;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes each, after the two-byte count: tag, type, count, then the value at
        // offset 8.
        const std::size_t entry = directory + 2 + std::size_t{12} * i;
        if (!b.Has(entry, 12)) {
            return false;
        }
        const std::uint32_t tag = u16(entry);
        const std::uint32_t type = u16(entry + 2);
        // A 16-bit value fills the first half of its field. In a big-endian file 640 is 02 80 00
        // 00, which read as 32 bits would give 41943040.
        const long long value = type == 3 ? u16(entry + 8) : u32(entry + 8);
        if (tag == 256) {
            width = value;
            haveWidth = true;
        } else if (tag == 257) {
            height = value;
            haveHeight = true;
        }
    }
    return haveWidth && haveHeight;
}

// The next number of a PBM/PGM/PPM header, past blanks and comments.
bool PnmNumber(const Bytes& b, std::size_t& at, long long& number) {
    while (at < b.Size()) {
        const char c = b.Char(at);
        if (c == '#') {
            // Stops on the newline itself, which the next round skips as a blank.
            while (at < b.Size() && b.Char(at) != '\n') {
                ++at;
            }
        } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++at;
        } else {
            break;
        }
    }
    number = 0;
    std::size_t digits = 0;
    // Twelve digits at most keep the number within long long, whatever the file holds.
    for (; at < b.Size() && std::isdigit(static_cast<unsigned char>(b.Char(at))) != 0 && digits < 12; ++at, ++digits) {
        number = number * 10 + (b.Char(at) - '0');
    }
    return digits > 0;
}

} // namespace

bool DeclaredSize(const std::string& file, long long& width, long long& height) {
    const Bytes b(file);
    // The IHDR chunk must come first: 8 signature bytes and 4 of length put its name at 12 and its
    // fields at 16.
    if (b.Starts(0, "\x89PNG\r\n\x1a\n") && b.Starts(12, "IHDR") && b.Has(16, 8)) {
        width = b.Big32(16);
        height = b.Big32(20);
        return true;
    }
    if ((b.Starts(0, "GIF87a") || b.Starts(0, "GIF89a")) && b.Has(6, 4)) {
        width = b.Little16(6);
        height = b.Little16(8);
        return true;
    }
    if (b.Starts(0, "BM") && b.Has(14, 12)) {
        // The 12-byte header has 16-bit fields; the longer ones have signed 32-bit fields.
        if (b.Little32(14) == 12) {
            width = b.Little16(18);
            height = b.Little16(20);
        } else {
            width = static_cast<std::int32_t>(b.Little32(18));
            // A negative height marks rows stored top down, so -480 counts as 480. A negative
            // width stays negative for the caller to judge.
            height = std::llabs(static_cast<std::int32_t>(b.Little32(22)));
        }
        return true;
    }
    if (b.Has(0, 2) && b.At(0) == 0xFF && b.At(1) == 0xD8) {
        return Jpeg(b, width, height);
    }
    if (b.Starts(0, "RIFF") && b.Starts(8, "WEBP")) {
        if (b.Starts(12, "VP8 ") && b.Has(26, 4)) {
            // The low 14 bits are the size; the upper two hold a scaling hint.
            width = b.Little16(26) & 0x3FFF;
            height = b.Little16(28) & 0x3FFF;
            return true;
        }
        if (b.Starts(12, "VP8L") && b.Has(21, 4)) {
            const std::uint32_t bits = b.Little32(21);
            // Both sizes are stored less one, in 14 bits each: 640 x 480 is held as 639 and 479.
            width = (bits & 0x3FFF) + 1;
            height = (bits >> 14 & 0x3FFF) + 1;
            return true;
        }
        if (b.Starts(12, "VP8X") && b.Has(24, 6)) {
            width = b.Little24(24) + 1LL;
            height = b.Little24(27) + 1LL;
            return true;
        }
        return false;
    }
    const bool littleTiff = b.Starts(0, "II") && b.Has(2, 2) && b.At(2) == 0x2A && b.At(3) == 0;
    const bool bigTiff = b.Starts(0, "MM") && b.Has(2, 2) && b.At(2) == 0 && b.At(3) == 0x2A;
    if (littleTiff || bigTiff) {
        return b.Has(4, 4) && Tiff(b, width, height);
    }
    // The sizes are decimal text after P1 to P6.
    if (b.Has(0, 2) && b.Char(0) == 'P' && b.Char(1) >= '1' && b.Char(1) <= '6') {
        std::size_t at = 2;
        return PnmNumber(b, at, width) && PnmNumber(b, at, height);
    }
    return false;
}

} // namespace vindrel::pictures
