// Library-owned text buffers of the C interface: the last one of each kind is
// remembered so that qr_clear_db can release it.
#pragma once

#include <string>

namespace vindrel {

enum class TextSlot { Version = 0, Data = 1, Format = 2 };

// A new NUL-terminated copy of `text`, remembered in `slot` (the previous buffer is
// forgotten, not freed). Null when memory is exhausted; the slot is then emptied.
char* HandOut(TextSlot slot, const std::string& text);

// Frees the buffer remembered for slot number `which` (0, 1, 2); other numbers do nothing.
void ClearSlot(int which);

} // namespace vindrel
