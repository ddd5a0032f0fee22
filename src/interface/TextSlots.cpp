#include "TextSlots.h"

#include <cstring>
#include <new>

namespace vindrel {
namespace {

// Plain pointers, no destructor: a buffer still remembered when its thread ends may
// be in another thread's hands, so it is left alone (one per kind at most).
thread_local char* slots[3] = {nullptr, nullptr, nullptr};

} // namespace

char* HandOut(TextSlot slot, const std::string& text) {
    char* buffer = new (std::nothrow) char[text.size() + 1];
    if (buffer != nullptr) {
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
    }
    slots[static_cast<int>(slot)] = buffer;
    return buffer;
}

void ClearSlot(int which) {
    if (which < 0 || which > 2) {
        return;
    }
    char* buffer = slots[which];
    slots[which] = nullptr;
    delete[] buffer;
}

} // namespace vindrel
