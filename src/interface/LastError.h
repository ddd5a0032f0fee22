// The calling thread's text for the last failure of the non-throwing exports. Kept in
// a fixed buffer per thread, so that setting it never allocates and never throws.
#pragma once

#include <initializer_list>

namespace vindrel {

// Replaces the thread's text with the pieces joined, cut at a character boundary when
// too long; null pieces are skipped.
void SetLastError(std::initializer_list<const char*> pieces) noexcept;

// Empties the thread's text (after a success).
void ClearLastError() noexcept;

// The thread's text, UTF-8, valid until the thread's next call to the two above.
const char* LastError() noexcept;

} // namespace vindrel
