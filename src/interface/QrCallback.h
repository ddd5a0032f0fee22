// The C interface's continuous-mode callback: one per process, fed by every
// gateway that registered through the C interface.
#pragma once

#include "vindrel/vindrel.h"

#include <string>

namespace vindrel {

void SetQrCallback(qr_continous_mode_callback callback);

// Converts the text to multibyte and calls the process's C callback, if any.
void ForwardToQrCallback(std::wstring text, std::string format, void* user);

} // namespace vindrel
