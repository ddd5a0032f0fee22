// The channels between the library and its helper: a named pipe pair for requests and
// replies, an anonymous pipe for the helper's standard error. The library's side never
// waits in a read: it asks how much has arrived first.
#include "HandlesWindows.h"
#include "Platform.h"

#include <atomic>
#include <chrono>
#include <string>

namespace vindrel::platform {
namespace {

constexpr DWORD kPipeBuffer = 1u << 16;

std::atomic<unsigned> pipesMade{0};

// Bytes waiting in the pipe; -1 when its other end is gone or it fails.
long long Waiting(int descriptor) {
    DWORD available = 0;
    if (PeekNamedPipe(ToHandle(descriptor), nullptr, 0, nullptr, &available, nullptr) == FALSE) {
        return -1;
    }
    return available;
}

// A pipe name nobody can guess ahead of us, so nobody holds it first.
std::wstring FreshPipeName() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return L"\\\\.\\pipe\\vindrel-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(pipesMade.fetch_add(1)) + L"-" + std::to_wstring(now.QuadPart) + L"-" +
           std::to_wstring(GetTickCount64());
}

} // namespace

bool CreateSocketPair(int& first, int& second) {
    const std::wstring name = FreshPipeName();
    // One instance only, and this call makes it: a pipe of that name made by somebody else
    // first fails the call rather than being used.
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     kPipeBuffer, kPipeBuffer, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The helper's end does not let the pipe's server act in its name.
    HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        CloseHandle(server);
        return false;
    }
    if (ConnectNamedPipe(server, nullptr) == FALSE && GetLastError() != ERROR_PIPE_CONNECTED) {
        CloseHandle(client);
        CloseHandle(server);
        return false;
    }
    ULONG peer = 0;
    if (GetNamedPipeClientProcessId(server, &peer) != FALSE && peer != GetCurrentProcessId()) {
        CloseHandle(client);
        CloseHandle(server);
        return false;
    }
    first = ToDescriptor(server);
    second = ToDescriptor(client);
    return true;
}

bool SendAll(int socket, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(size < kPipeBuffer ? size : kPipeBuffer);
        if (WriteFile(ToHandle(socket), bytes, chunk, &written, nullptr) == FALSE || written == 0) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

bool ReceiveAll(int socket, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        DWORD got = 0;
        const auto chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
        if (ReadFile(ToHandle(socket), bytes, chunk, &got, nullptr) == FALSE || got == 0) {
            return false;
        }
        bytes += got;
        size -= got;
    }
    return true;
}

bool WaitReadable(int socket, int timeoutMs) {
    return (WaitForDescriptors(&socket, 1, -1, timeoutMs) & 1u) != 0;
}

unsigned WaitForDescriptors(const int* fds, int count, int writing, int timeoutMs) {
    // Pipes cannot be waited on for data here, so they are looked at, a millisecond apart.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        unsigned ready = 0;
        for (int i = 0; i < count; ++i) {
            // A pipe takes what is written to it, up to its buffer and beyond, blocking.
            if (fds[i] == writing || Waiting(fds[i]) != 0) {
                ready |= 1u << i;
            }
        }
        if (ready != 0 || std::chrono::steady_clock::now() >= until) {
            return ready;
        }
        Sleep(1);
    }
}

bool SetNonBlocking(int /*descriptor*/) {
    // Reads ask first how much has arrived, so they never wait.
    return true;
}

long ReadAvailable(int descriptor, void* data, std::size_t size) {
    const long long waiting = Waiting(descriptor);
    if (waiting < 0) {
        return 0;
    }
    if (waiting == 0) {
        return -1;
    }
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(static_cast<std::size_t>(waiting) < size ? waiting : size);
    if (ReadFile(ToHandle(descriptor), data, wanted, &got, nullptr) == FALSE) {
        return 0;
    }
    return static_cast<long>(got);
}

long WriteAvailable(int socket, const void* data, std::size_t size) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(size < kPipeBuffer ? size : kPipeBuffer);
    if (WriteFile(ToHandle(socket), data, chunk, &written, nullptr) == FALSE) {
        return 0;
    }
    return static_cast<long>(written);
}

bool CreatePipe(int& reading, int& writing) {
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    if (::CreatePipe(&in, &out, nullptr, kPipeBuffer) == FALSE) {
        return false;
    }
    reading = ToDescriptor(in);
    writing = ToDescriptor(out);
    return true;
}

void CloseDescriptor(int descriptor) {
    if (descriptor >= 0) {
        CloseHandle(ToHandle(descriptor));
    }
}

} // namespace vindrel::platform
