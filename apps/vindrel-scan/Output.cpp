/*
 * Writes results to stdout, one line each, as tab-separated text or as JSON objects. Text goes
 * through EscapedWith first, which walks it one UTF-8 sequence at a time and replaces what would
 * break a line, a JSON string or the terminal. Printer's two methods share a mutex held for the
 * whole line, so results from different threads do not mix, and they flush after each line so a
 * reading program gets it at once.
 */
#include "Output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace scan {
namespace {

// Length of the UTF-8 sequence at `at` and the character it holds; 0 when the bytes
// there are no valid UTF-8 (a stray, overlong or cut sequence, a surrogate).
std::size_t Utf8Sequence(const std::string& text, std::size_t at, std::uint32_t& character) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        character = lead;
        return 1;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) {
        return 0;
    }
    // The mask keeps the lead byte's payload bits. C3 A9 has length 2: C3 & 1F is 3, and 3 << 6 |
    // 29 gives E9, the character "é".
    character = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        character = (character << 6) | (byte(at + i) & 0x3Fu);
    }
    // The smallest character that needs each length, indexed by length. C0 80 would decode to 0,
    // below 0x80, and is refused as overlong.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (character < kSmallest[length] || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool IsControl(std::uint32_t character) {
    return character < 0x20 || (character >= 0x7F && character <= 0x9F);
}

// Tabs, line ends and backslashes as their escapes; other control characters (C0, DEL
// and C1, which terminals take as commands too) and bytes that are no UTF-8 as \xHH
// per byte, or in JSON as \u00hh and U+FFFD, where double quotes are escaped too.
std::string EscapedWith(const std::string& text, bool json) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t c = 0;
        const std::size_t length = Utf8Sequence(text, at, c);
        char hex[8];
        // The length must be tested too, because a failed sequence can leave a partial value in c:
        // E0 89 41 stops at the 41 with c at 9, the value of a tab, though no tab is there.
        if (c == '\t' && length == 1) {
            out += "\\t";
        } else if (c == '\n' && length == 1) {
            out += "\\n";
        } else if (c == '\r' && length == 1) {
            out += "\\r";
        } else if (c == '\\' && length == 1) {
            out += "\\\\";
        } else if (json && c == '"' && length == 1) {
            out += "\\\"";
        } else if (length == 0 && json) {
            out += "\\ufffd";
        } else if (length == 0 || (IsControl(c) && !json)) {
            for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[at + i]));
                out += hex;
            }
        } else if (IsControl(c)) {
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
            out += hex;
        } else {
            out.append(text, at, length);
        }
        // After an invalid byte only that byte is skipped, so the next is looked at afresh. A cut
        // sequence E2 82 gives two replacements, one per byte.
        at += std::max<std::size_t>(length, 1);
    }
    return out;
}

} // namespace

std::string Escaped(const std::string& text) {
    return EscapedWith(text, false);
}

std::string JsonString(const std::string& text) {
    return "\"" + EscapedWith(text, true) + "\"";
}

namespace {

// Begins with a comma, so it must follow another field of the same object.
void PrintCorners(const int (&corners)[8]) {
    std::printf(", \"corners\": [");
    for (std::size_t i = 0; i < 8; ++i) {
        std::printf(i == 0 ? "%d" : ", %d", corners[i]);
    }
    std::printf("]");
}

} // namespace

void Printer::Line(const std::string& text, const std::string& format, bool noCode, const int (&corners)[8]) {
    if (quiet_ && noCode) {
        return;
    }
    // The time is taken under the lock, so the seconds never go backwards from one line to the
    // next.
    std::lock_guard<std::mutex> guard(mutex_);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    if (json_) {
        std::printf("{\"text\": %s, \"format\": %s", JsonString(text).c_str(), JsonString(format).c_str());
        if (!noCode) {
            PrintCorners(corners);
        }
        if (timestamps_) {
            std::printf(", \"seconds\": %.3f", elapsed.count());
        }
        std::printf("}\n");
    } else {
        if (timestamps_) {
            std::printf("%.3f\t", elapsed.count());
        }
        std::printf("%s\t%s\n", Escaped(text).c_str(), Escaped(format).c_str());
    }
    std::fflush(stdout);
}

// Ignores the quiet and timestamp settings, and `withFile` has no effect on JSON.
void Printer::PictureCode(const std::string& file, bool withFile, const std::string& text, const std::string& format,
                          const int (&corners)[8]) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (json_) {
        std::printf("{\"text\": %s, \"format\": %s", JsonString(text).c_str(), JsonString(format).c_str());
        PrintCorners(corners);
        std::printf(", \"file\": %s}\n", JsonString(file).c_str());
    } else {
        if (withFile) {
            std::printf("%s\t", Escaped(file).c_str());
        }
        std::printf("%s\t%s\n", Escaped(text).c_str(), Escaped(format).c_str());
    }
    std::fflush(stdout);
}

} // namespace scan
