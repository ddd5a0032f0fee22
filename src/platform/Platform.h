// Everything that differs between operating systems, behind one small interface.
#pragma once

#include <string>

namespace vindrel::platform {

// Creates the log folders (missing ones only, failures ignored) and returns the
// log file's path; formed anew at every call.
std::string PrepareLogFilePath();

// The calling thread's identifier as the OS numbers it (Linux: gettid).
unsigned long CurrentThreadId();

// Right and bottom edge of the primary desktop in pixels; false when unknown.
bool DesktopSize(int& right, int& bottom);

// True when a window system can be reached, so that opening a window cannot abort.
bool DisplayReachable();

// Wide to multibyte text in the C runtime's current locale. Characters after a
// NUL are dropped; a character the locale cannot represent gives an empty text.
std::string WideToMultibyte(const std::wstring& wide);

// Folder of the binary that holds this library's code, with a trailing separator.
std::string LibraryFolder();

} // namespace vindrel::platform
