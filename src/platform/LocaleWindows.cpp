// Text in the host's current locale. A process may hold several C runtimes, each with a
// locale of its own: the host's is the one its program imports (ucrtbase for MSVC
// programs since 2015, msvcrt for mingw-w64's, msvcrNNN for older MSVC ones). A program
// that imports none (its runtime linked in) gets the ANSI code page.
#include "Platform.h"

#include <windows.h>

#include <cctype>
#include <new>
#include <string>

namespace vindrel::platform {
namespace {

// The C runtime the program imports; nullptr when it imports none known.
HMODULE FindHostRuntime() {
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (base == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return nullptr;
    }
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (nt->Signature != IMAGE_NT_SIGNATURE || imports.VirtualAddress == 0) {
        return nullptr;
    }
    HMODULE found = nullptr;
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        std::string name = reinterpret_cast<const char*>(base + entry->Name);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // The universal runtime's API sets all lead to ucrtbase.
        if (name.rfind("api-ms-win-crt-", 0) == 0 || name == "ucrtbase.dll" || name == "ucrtbased.dll") {
            found = GetModuleHandleW(name == "ucrtbased.dll" ? L"ucrtbased.dll" : L"ucrtbase.dll");
        } else if (name == "msvcrt.dll" || (name.rfind("msvcr", 0) == 0 && name.size() > 9)) {
            found = GetModuleHandleA(name.c_str());
        }
        if (found != nullptr) {
            break;
        }
    }
    return found;
}

// The code page of the host runtime's LC_CTYPE: 0 for the "C" locale; CP_ACP when the
// runtime is unknown.
UINT HostCodePage() {
    static const HMODULE runtime = FindHostRuntime();
    using CodePageOf = unsigned(__cdecl*)();
    const auto codePage =
        runtime == nullptr
            ? nullptr
            : reinterpret_cast<CodePageOf>(reinterpret_cast<void*>(GetProcAddress(runtime, "___lc_codepage_func")));
    return codePage == nullptr ? CP_ACP : codePage();
}

} // namespace

std::string WideToMultibyte(const std::wstring& wide) {
    const std::wstring text(wide.c_str()); // up to the first NUL
    if (text.empty()) {
        return {};
    }
    const UINT page = HostCodePage();
    try {
        if (page == 0) {
            // The "C" locale: a value up to 255 is its own byte, as the runtimes convert it.
            std::string bytes;
            for (const wchar_t c : text) {
                if (static_cast<unsigned>(c) > 0xFF) {
                    return {};
                }
                bytes += static_cast<char>(c);
            }
            return bytes;
        }
        // A character the code page lacks is no best fit but a failure.
        const bool utf8 = page == CP_UTF8;
        const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
        BOOL lost = FALSE;
        const int length = static_cast<int>(text.size());
        const int size =
            WideCharToMultiByte(page, flags, text.data(), length, nullptr, 0, nullptr, utf8 ? nullptr : &lost);
        if (size <= 0 || lost) {
            return {};
        }
        std::string bytes(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(page, flags, text.data(), length, bytes.data(), size, nullptr, nullptr);
        return bytes;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace vindrel::platform
