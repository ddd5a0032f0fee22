// The channels between the library and its helper: a named pipe pair for requests and
// replies, a named pipe for the helper's standard error. The library's ends are opened for
// overlapped I/O, so that it can wait for data with a deadline (a read of no bytes that
// completes when some arrive) and never wait in a read; the helper's ends are plain
// handles that block, as its standard error must be.
#include "HandlesWindows.h"
#include "Platform.h"

#include <atomic>
#include <chrono>
#include <string>

namespace vindrel::platform {
namespace {

constexpr DWORD kPipeBuffer = 1u << 16;

// How long a write that does not fit yet may wait for the helper to make room before it
// is given back as nothing written, so that the caller's deadline and interrupt are seen.
constexpr DWORD kWriteSliceMs = 10;

std::atomic<unsigned> pipesMade{0};

// One read or write on a pipe end, with an event of its own; an end opened for overlapped
// I/O needs one, a plain end takes one and completes before the call returns.
class Operation {
public:
    Operation() { overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Operation() {
        if (overlapped_.hEvent != nullptr) {
            CloseHandle(overlapped_.hEvent);
        }
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    bool Made() const { return overlapped_.hEvent != nullptr; }
    OVERLAPPED* Overlapped() { return &overlapped_; }
    HANDLE Event() const { return overlapped_.hEvent; }

    // Waits for an operation that goes on (pending) up to waitMs, then gives up on it;
    // what had been moved by then counts. False on an error other than the giving up.
    bool Finish(HANDLE handle, bool pending, DWORD waitMs, DWORD& moved) {
        if (pending && WaitForSingleObject(overlapped_.hEvent, waitMs) != WAIT_OBJECT_0) {
            CancelIoEx(handle, &overlapped_);
        }
        // The operation owns the buffer and this structure until it has ended.
        if (GetOverlappedResult(handle, &overlapped_, &moved, TRUE) == FALSE) {
            return GetLastError() == ERROR_OPERATION_ABORTED;
        }
        return true;
    }

private:
    OVERLAPPED overlapped_{};
};

// Ends an operation just begun (`begun`: what its call returned), waiting up to waitMs.
bool Complete(Operation& operation, HANDLE handle, BOOL begun, DWORD waitMs, DWORD& moved) {
    const bool pending = begun == FALSE && GetLastError() == ERROR_IO_PENDING;
    return (begun != FALSE || pending) && operation.Finish(handle, pending, waitMs, moved);
}

bool Read(int descriptor, void* data, DWORD size, DWORD waitMs, DWORD& moved) {
    moved = 0;
    Operation operation;
    const HANDLE handle = ToHandle(descriptor);
    return operation.Made() &&
           Complete(operation, handle, ReadFile(handle, data, size, nullptr, operation.Overlapped()), waitMs, moved);
}

bool Write(int descriptor, const void* data, DWORD size, DWORD waitMs, DWORD& moved) {
    moved = 0;
    Operation operation;
    const HANDLE handle = ToHandle(descriptor);
    return operation.Made() &&
           Complete(operation, handle, WriteFile(handle, data, size, nullptr, operation.Overlapped()), waitMs, moved);
}

// Bytes waiting in the pipe; -1 when its other end is gone or it fails.
long long Waiting(int descriptor) {
    DWORD available = 0;
    if (PeekNamedPipe(ToHandle(descriptor), nullptr, 0, nullptr, &available, nullptr) == FALSE) {
        return -1;
    }
    return available;
}

unsigned ReadyNow(const int* fds, int count, int writing) {
    unsigned ready = 0;
    for (int i = 0; i < count; ++i) {
        // A pipe takes what is written to it, up to its buffer; beyond, the write waits.
        if (fds[i] == writing || Waiting(fds[i]) != 0) {
            ready |= 1u << i;
        }
    }
    return ready;
}

// Waits until data or the end reaches one of the ends, or waitMs pass; false when the
// system would not wait with us, and the caller looks again a little later instead.
bool WaitForArrival(const int* fds, int count, DWORD waitMs) {
    constexpr int kMost = 8;
    Operation operations[kMost];
    HANDLE events[kMost];
    bool pending[kMost] = {};
    char nothing = 0;
    int begun = 0;
    bool waitable = count > 0 && count <= kMost;
    for (; begun < count && begun < kMost && waitable; ++begun) {
        Operation& operation = operations[begun];
        if (!operation.Made()) {
            waitable = false;
            break;
        }
        const BOOL done = ReadFile(ToHandle(fds[begun]), &nothing, 0, nullptr, operation.Overlapped());
        pending[begun] = done == FALSE && GetLastError() == ERROR_IO_PENDING;
        // Done already: something is there, or the end is gone, or such reads do not wait.
        waitable = pending[begun];
        events[begun] = operation.Event();
    }
    if (waitable) {
        WaitForMultipleObjects(static_cast<DWORD>(begun), events, FALSE, waitMs);
    }
    for (int i = 0; i < begun; ++i) {
        DWORD moved = 0;
        if (pending[i]) {
            operations[i].Finish(ToHandle(fds[i]), true, 0, moved);
        }
    }
    return waitable;
}

// A pipe name nobody can guess ahead of us, so nobody holds it first.
std::wstring FreshPipeName() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return L"\\\\.\\pipe\\vindrel-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(pipesMade.fetch_add(1)) + L"-" + std::to_wstring(now.QuadPart) + L"-" +
           std::to_wstring(GetTickCount64());
}

// A connected pipe: `server` ours, overlapped, `client` the helper's, plain.
bool ConnectedPipe(DWORD serverAccess, DWORD clientAccess, HANDLE& server, HANDLE& client) {
    const std::wstring name = FreshPipeName();
    // One instance only, and this call makes it: a pipe of that name made by somebody else
    // first fails the call rather than being used.
    server = CreateNamedPipeW(name.c_str(), serverAccess | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                              kPipeBuffer, kPipeBuffer, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The helper's end does not let the pipe's server act in its name.
    client = CreateFileW(name.c_str(), clientAccess, 0, nullptr, OPEN_EXISTING,
                         SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        CloseHandle(server);
        return false;
    }
    Operation connecting;
    bool done = false;
    if (connecting.Made()) {
        // The helper's end is open already: this returns at once, saying so.
        const BOOL connected = ConnectNamedPipe(server, connecting.Overlapped());
        const DWORD error = connected != FALSE ? ERROR_SUCCESS : GetLastError();
        DWORD unused = 0;
        done = error == ERROR_SUCCESS || error == ERROR_PIPE_CONNECTED ||
               (error == ERROR_IO_PENDING && connecting.Finish(server, true, INFINITE, unused));
    }
    ULONG peer = 0;
    if (!done || (GetNamedPipeClientProcessId(server, &peer) != FALSE && peer != GetCurrentProcessId())) {
        CloseHandle(client);
        CloseHandle(server);
        return false;
    }
    return true;
}

} // namespace

bool CreateSocketPair(int& first, int& second) {
    HANDLE server = nullptr;
    HANDLE client = nullptr;
    if (!ConnectedPipe(PIPE_ACCESS_DUPLEX, GENERIC_READ | GENERIC_WRITE, server, client)) {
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
        if (!Write(socket, bytes, chunk, INFINITE, written) || written == 0) {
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
        if (!Read(socket, bytes, chunk, INFINITE, got) || got == 0) {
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
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int reading[8];
    int readers = 0;
    for (int i = 0; i < count && readers < 8; ++i) {
        if (fds[i] != writing) {
            reading[readers++] = fds[i];
        }
    }
    for (;;) {
        const unsigned ready = ReadyNow(fds, count, writing);
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (ready != 0 || left <= 0) {
            return ready;
        }
        // Where such a wait cannot be had, it looks again a millisecond later.
        if (!WaitForArrival(reading, readers, static_cast<DWORD>(left)) && ReadyNow(fds, count, writing) == 0) {
            Sleep(1);
        }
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
    if (!Read(descriptor, data, wanted, INFINITE, got)) {
        return 0;
    }
    return static_cast<long>(got);
}

long WriteAvailable(int socket, const void* data, std::size_t size) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(size < kPipeBuffer ? size : kPipeBuffer);
    if (!Write(socket, data, chunk, kWriteSliceMs, written)) {
        return 0;
    }
    return written == 0 ? -1 : static_cast<long>(written);
}

bool CreatePipe(int& reading, int& writing) {
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    if (!ConnectedPipe(PIPE_ACCESS_INBOUND, GENERIC_WRITE, in, out)) {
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
