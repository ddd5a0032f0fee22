// The pixel loops of the guide overlay, over runs of 8-bit BGR pixels (interleaved).
// Tinting a byte gives what OpenCV's weighted sum 0.2 * tint + 0.8 * byte rounds to,
// with the tint blue 255, green 153, red 51, bit for bit.
#pragma once

#include <cstdint>

namespace vindrel {

// Tints `count` pixels in place.
void TintRun(std::uint8_t* pixels, int count);

// Writes `count` pixels into `target` in the reverse order of `source` (target pixel j is
// source pixel count - 1 - j), tinted when `tint`. The two runs must not overlap.
void MirrorRun(const std::uint8_t* source, std::uint8_t* target, int count, bool tint);

// MirrorRun without processor-specific instructions: what it falls back to where those
// are missing.
void MirrorRunGeneric(const std::uint8_t* source, std::uint8_t* target, int count, bool tint);

// The tint of one byte of channel `channel` (0 blue, 1 green, 2 red).
std::uint8_t TintedByte(std::uint8_t value, int channel);

} // namespace vindrel
