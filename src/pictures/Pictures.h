// Reading the codes of pictures a host already has, pixels or files: the one entry the
// exports call. It owns the checks and bounds of what it is handed, the choice of where
// the picture is read, and how what was found is named.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vindrel::pictures {

enum class PixelLayout { Gray, Bgr, Rgb, Bgra, Rgba };

// Pictures of more pixels than this (16384 x 16384) are refused unread, whether handed
// over as pixels or declared by a file's header: the reader could not address them or
// would need gigabytes.
constexpr long long kLargestPixels = 1LL << 28;
// Far beyond any picture file a camera or scanner makes.
constexpr std::size_t kLargestFile = std::size_t{200} << 20;

struct Code {
    std::wstring text;
    std::string format; // as scans name it
    std::array<int, 8> corners{};
    std::string bytes; // the symbol's payload byte for byte
};

struct Outcome {
    enum class Status { Read, BadInput, Failed };
    Status status = Status::Failed;
    std::vector<Code> codes;
    std::string note; // why the reading failed, or that it ran in this process; UTF-8
};

// Every code of the picture; BadInput for pixels that cannot be a picture (null, no
// area, rows longer than the stride, too many pixels), at once and with nothing copied.
// Logs why a reading failed. Throws nothing but std::bad_alloc.
Outcome ReadPixels(const unsigned char* pixels, int width, int height, int stride, PixelLayout layout, bool eanSupport);

// The same for a picture file: BadInput also for what is no regular file of at most
// kLargestFile bytes, no picture, or declares too many pixels.
Outcome ReadFile(const std::filesystem::path& path, bool eanSupport);

// The same for a picture file's bytes already in memory (`size` at most kLargestFile).
Outcome ReadEncoded(const unsigned char* data, std::size_t size, bool eanSupport);

} // namespace vindrel::pictures
