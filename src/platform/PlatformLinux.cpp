#include "Platform.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace vindrel::platform {
namespace {

std::string HomeFolder() {
    if (const char* home = EnvironmentSetting("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    // The user whose rights the file is made with: in a setuid host the owner's home, where
    // the caller can place nothing.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

// The user's state folder: $XDG_STATE_HOME when absolute, else ~/.local/state.
std::string StateFolder() {
    if (const char* state = EnvironmentSetting("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return state;
    }
    std::string local = HomeFolder() + "/.local";
    mkdir(local.c_str(), 0700);
    return local + "/state";
}

// One connection for the life of the process: every scan start asks for the desktop,
// and a busy X server refuses new connections now and then, which must not pass for a
// missing display (tried for a second when a display is named). Guarded, since scans
// start on any thread.
std::mutex displayMutex;
Display* sharedDisplay = nullptr;

Display* ConnectedDisplay() {
    if (sharedDisplay != nullptr) {
        return sharedDisplay;
    }
    const char* name = std::getenv("DISPLAY");
    const int attempts = name != nullptr && *name != '\0' ? 50 : 1;
    for (int attempt = 0; attempt < attempts && sharedDisplay == nullptr; ++attempt) {
        if (attempt > 0) {
            usleep(20000);
        }
        sharedDisplay = XOpenDisplay(nullptr);
    }
    return sharedDisplay;
}

} // namespace

int OpenLogFile() {
    const std::string state = StateFolder();
    mkdir(state.c_str(), 0700);
    const int stateFolder = open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (stateFolder < 0) {
        return -1;
    }
    // Each step below the state folder is opened without following a symbolic link, so
    // nobody who can write there redirects the file elsewhere.
    int folder = stateFolder;
    for (const char* name : {"Kestavel", "Log"}) {
        mkdirat(folder, name, 0700);
        const int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        if (inner < 0) {
            return -1;
        }
        folder = inner;
    }
    // Not waiting on a FIFO put in its place either: only a regular file is taken.
    const int file = openat(folder, "kestavel_logger.txt",
                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    close(folder);
    struct stat status {};
    if (file >= 0 && (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(file, F_SETFL, O_APPEND) != 0)) {
        close(file);
        return -1;
    }
    return file;
}

bool AppendToFile(int file, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(file, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void WriteErrorLine(const std::string& line) {
    const std::string whole = line + "\n";
    AppendToFile(STDERR_FILENO, whole.data(), whole.size());
}

unsigned long CurrentThreadId() {
    return static_cast<unsigned long>(gettid());
}

bool DesktopSize(int& right, int& bottom) {
    std::lock_guard<std::mutex> guard(displayMutex);
    Display* display = ConnectedDisplay();
    if (display == nullptr) {
        return false;
    }
    const Screen* screen = DefaultScreenOfDisplay(display);
    right = WidthOfScreen(screen);
    bottom = HeightOfScreen(screen);
    return true;
}

bool DisplayReachable() {
    // Qt aborts the process when its platform plugin finds no display, so ask first.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0' && std::string(platform).rfind("xcb", 0) != 0) {
        return true;
    }
    std::lock_guard<std::mutex> guard(displayMutex);
    return ConnectedDisplay() != nullptr;
}

void ServeCallerMessages() {
    // The host's GLib or Qt loop is served where the preview's work runs (HostGui).
}

std::string WideToMultibyte(const std::wstring& wide) {
    // Sized for the whole converted text: a UTF-8 locale needs up to four bytes per
    // character, so a fixed two bytes per character would cut long texts.
    const wchar_t* source = wide.c_str();
    std::mbstate_t state{};
    const std::size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    if (length == static_cast<std::size_t>(-1)) {
        return {};
    }
    std::string text;
    try {
        text.resize(length);
    } catch (const std::bad_alloc&) {
        return {};
    }
    source = wide.c_str();
    state = std::mbstate_t{};
    std::wcsrtombs(text.data(), &source, length, &state);
    return text;
}

std::string LibraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::filesystem::path HostPath(const char* path) {
    return std::filesystem::path(path); // the bytes as they are: file names have no encoding here
}

std::filesystem::path HostPath(const wchar_t* path) {
    return std::filesystem::path(WideToUtf8Whole(path));
}

bool IsAbsolutePath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::string ExecutableName(const std::string& stem) {
    return stem;
}

bool ReadRegularFile(const std::filesystem::path& path, std::size_t largest, std::string& bytes) {
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0) {
        return false;
    }
    struct stat status {};
    bool fine = fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
                static_cast<std::uintmax_t>(status.st_size) <= largest;
    if (fine) {
        // The size may change while it is read: never past one byte more than allowed.
        bytes.assign(static_cast<std::size_t>(status.st_size), '\0');
        std::size_t have = 0;
        while (fine) {
            if (have == bytes.size()) {
                if (bytes.size() > largest) {
                    fine = false;
                    break;
                }
                bytes.resize(std::min(largest + 1, bytes.size() * 2));
            }
            const ssize_t got = read(file, bytes.data() + have, bytes.size() - have);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                fine = got == 0 && have > 0;
                break;
            }
            have += static_cast<std::size_t>(got);
        }
        bytes.resize(have);
        fine = fine && have <= largest;
    }
    close(file);
    if (!fine) {
        bytes.clear();
    }
    return fine;
}

} // namespace vindrel::platform
