// The C interface's continuous-mode callback: one per process, fed by every
// gateway that registered through the C interface.
#pragma once

#include "vindrel/vindrel.h"

#include <string>

namespace vindrel {

// How the process's C callback wants its text.
enum class QrTextEncoding { Locale, Utf8 };

// Replaces the process's C callback, whichever kind of text the previous one took.
void SetQrCallback(qr_continous_mode_callback callback, QrTextEncoding encoding);

// Converts the text as the process's C callback wants it and calls that callback, if any.
void ForwardToQrCallback(std::wstring text, std::string format, void* user);

} // namespace vindrel
