#include "TextSlots.h"

#include <cstring>
#include <mutex>
#include <new>

namespace vindrel {
namespace {

std::mutex slotMutex;
char* slots[3] = {nullptr, nullptr, nullptr};

} // namespace

char* HandOut(TextSlot slot, const std::string& text) {
    char* buffer = new (std::nothrow) char[text.size() + 1];
    if (buffer != nullptr) {
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
    }
    std::lock_guard<std::mutex> guard(slotMutex);
    slots[static_cast<int>(slot)] = buffer;
    return buffer;
}

void ClearSlot(int which) {
    if (which < 0 || which > 2) {
        return;
    }
    char* buffer = nullptr;
    {
        std::lock_guard<std::mutex> guard(slotMutex);
        buffer = slots[which];
        slots[which] = nullptr;
    }
    delete[] buffer;
}

} // namespace vindrel
