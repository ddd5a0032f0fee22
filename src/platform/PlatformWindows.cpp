#include "HandlesWindows.h"
#include "Platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <new>
#include <string>

namespace vindrel::platform {
namespace {

constexpr wchar_t kTopFolder[] = L"C:\\Kestavel";
constexpr wchar_t kLogFolder[] = L"C:\\Kestavel\\Log";
constexpr char kLogFolderNarrow[] = "C:\\Kestavel\\Log";

// Anybody may make folders at a drive's root, so either folder may be somebody else's
// link to a place of their choosing: the log is written through real folders only.
bool IsRealFolder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The folder part of a module's path, with its trailing separator.
std::string FolderOfModule(HMODULE module) {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        return {};
    }
    path.resize(length);
    const auto separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::string() : WideToUtf8(path.substr(0, separator + 1));
}

} // namespace

std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::filesystem::path HostPath(const char* path) {
    const int length = static_cast<int>(std::strlen(path));
    if (length == 0) {
        return {};
    }
    UINT page = CP_UTF8;
    int size = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, path, length, nullptr, 0);
    if (size <= 0) {
        page = CP_ACP;
        size = MultiByteToWideChar(page, 0, path, length, nullptr, 0);
    }
    if (size <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(page, page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, path, length, wide.data(), size);
    return std::filesystem::path(wide);
}

std::filesystem::path HostPath(const wchar_t* path) {
    return std::filesystem::path(std::wstring(path));
}

int OpenLogFile() {
    // Failures are not reported: the open below finds out.
    CreateDirectoryW(kTopFolder, nullptr);
    CreateDirectoryW(kLogFolder, nullptr);
    if (!IsRealFolder(kTopFolder) || !IsRealFolder(kLogFolder)) {
        return -1;
    }
    const std::string path = std::string(kLogFolderNarrow) + "\\kestavel_logger.txt";
    // Other processes may read, write and remove it meanwhile; a link in the file's place
    // is opened as itself and refused.
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &information) == FALSE ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(file);
        return -1;
    }
    return ToDescriptor(file);
}

bool AppendToFile(int file, const char* data, std::size_t size) {
    // Text mode, as the C runtime writes text files here: each line feed becomes CR LF.
    std::string text;
    try {
        text.reserve(size + size / 16);
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                text += '\r';
            }
            text += data[i];
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // One write, so that lines of other processes appending meanwhile never cut into it.
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
        if (WriteFile(ToHandle(file), text.data() + done, chunk, &written, nullptr) == FALSE || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

void WriteErrorLine(const std::string& line) {
    const std::string whole = line + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
}

unsigned long CurrentThreadId() {
    return GetCurrentThreadId();
}

std::string LibraryFolder() {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&LibraryFolder), &module) == FALSE) {
        return {};
    }
    return FolderOfModule(module);
}

std::string ExecutableFolder() {
    return FolderOfModule(nullptr);
}

bool IsAbsolutePath(const std::string& path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && separator(path[2]);
    const bool share = path.size() >= 2 && separator(path[0]) && separator(path[1]);
    return drive || share;
}

std::string ExecutableName(const std::string& stem) {
    return stem + ".exe";
}

bool IsExecutableFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

const char* EnvironmentSetting(const char* name) {
    return std::getenv(name);
}

long CurrentProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

void KeepFreedMemory() {
    // The system's heap keeps freed blocks for reuse already.
}

bool ReadRegularFile(const std::filesystem::path& path, std::size_t largest, std::string& bytes) {
    bytes.clear();
    // Without backup semantics a folder cannot be opened; a pipe or device is refused below.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size{};
    bool fine = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) != 0 && size.QuadPart > 0 &&
                static_cast<unsigned long long>(size.QuadPart) <= largest;
    if (fine) {
        bytes.assign(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
        std::size_t have = 0;
        // One byte more than the size asked for: a file that grew meanwhile is refused.
        while (have < bytes.size()) {
            DWORD got = 0;
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - have, 1u << 30));
            if (ReadFile(file, bytes.data() + have, wanted, &got, nullptr) == 0) {
                fine = false;
                break;
            }
            if (got == 0) {
                break;
            }
            have += got;
        }
        bytes.resize(have);
        fine = fine && have > 0 && have <= largest;
    }
    CloseHandle(file);
    if (!fine) {
        bytes.clear();
    }
    return fine;
}

} // namespace vindrel::platform
