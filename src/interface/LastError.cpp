/*
 * Writes each message straight into a thread-local array from its start, then repairs the end if
 * the text did not fit. Readers get a pointer into that same array, so the next message changes
 * what they see.
 */
#include "LastError.h"

#include <cstddef>

namespace vindrel {
namespace {

constexpr std::size_t kCapacity = 1024;
thread_local char lastError[kCapacity] = "";

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

void SetLastError(std::initializer_list<const char*> pieces) noexcept {
    std::size_t length = 0;
    const char* left = nullptr; // the first byte that did not fit
    for (const char* piece : pieces) {
        for (const char* p = piece; p != nullptr && *p != '\0' && left == nullptr; ++p) {
            // The last byte is kept for the closing 0, leaving 1023 for text. Once `left` is set,
            // later pieces are skipped too.
            if (length + 1 == kCapacity) {
                left = p;
            } else {
                lastError[length++] = *p;
            }
        }
    }
    if (left != nullptr && IsContinuationByte(*left)) {
        // A character split by the cut is dropped whole.
        while (length > 0 && IsContinuationByte(lastError[length - 1])) {
            --length;
        }
        // The loop removed the continuation bytes; this removes the lead byte before them. Of a
        // three-byte character with two bytes kept, each takes one.
        if (length > 0) {
            --length;
        }
    }
    lastError[length] = '\0';
}

void ClearLastError() noexcept {
    lastError[0] = '\0';
}

const char* LastError() noexcept {
    return lastError;
}

} // namespace vindrel
