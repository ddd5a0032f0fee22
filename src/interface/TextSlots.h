// Library-owned text buffers of the C interface: the last one of each kind is
// remembered so that qr_clear_db can release it. Each thread remembers its own, so
// one thread's release never frees a buffer another thread is still reading.
#pragma once

#include <string>

namespace vindrel {

enum class TextSlot { Version = 0, Data = 1, Format = 2 };

// A new NUL-terminated copy of `text`, remembered in the calling thread's `slot` (the
// previous buffer is forgotten, not freed). Null when memory is exhausted; the slot
// is then emptied.
char* HandOut(TextSlot slot, const std::string& text);

// Frees the buffer the calling thread remembers for slot number `which` (0, 1, 2);
// other numbers do nothing.
void ClearSlot(int which);

} // namespace vindrel
