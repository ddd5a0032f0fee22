// A host's GUI thread that scans: between pictures the library serves the thread's own
// messages. Runs a frame loop of 30 ms pictures for 1.5 s on a thread with a window whose
// timer ticks every 20 ms; after 1 s the host's own thread message and a quit message are
// posted, which must still be there, in order, for the host's loop afterwards.
// Prints "ticks N" (ticks in the first second) and "kept M" (the thread messages found).
#include "platform/Platform.h"

#include <windows.h>

#include <cstdio>

namespace {

volatile LONG ticks = 0;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_TIMER) {
        InterlockedIncrement(&ticks);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

} // namespace

int main() {
    WNDCLASSW kind{};
    kind.lpfnWndProc = HostProc;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.lpszClassName = L"CallerMessagesHost";
    RegisterClassW(&kind);
    HWND window = CreateWindowW(L"CallerMessagesHost", L"Host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                kind.hInstance, nullptr);
    SetTimer(window, 1, 20, nullptr);

    const DWORD start = GetTickCount();
    bool posted = false;
    long ticksFirstSecond = 0;
    while (GetTickCount() - start < 1500) {
        Sleep(30); // reading and decoding one picture
        vindrel::platform::ServeCallerMessages();
        if (!posted && GetTickCount() - start > 1000) {
            ticksFirstSecond = ticks;
            PostThreadMessageW(GetCurrentThreadId(), WM_APP, 5, 0);
            PostQuitMessage(7);
            posted = true;
        }
    }
    std::printf("ticks %ld\n", ticksFirstSecond);
    MSG message;
    std::printf("kept");
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.hwnd == nullptr) {
            std::printf(" %#x:%d", message.message, static_cast<int>(message.wParam));
        }
    }
    std::printf("\n");
    DestroyWindow(window);
    return 0;
}
