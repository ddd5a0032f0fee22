/* A test host's own window, as a GUI application has one beside the preview. */
#ifndef VINDREL_TEST_WIN_HOST_WINDOW_H
#define VINDREL_TEST_WIN_HOST_WINDOW_H

#include <windows.h>

#include <string.h>

/* A window of class `name` at 800,100 (clear of the preview's place), shown without
 * taking the focus, whose `procedure` gets a WM_TIMER (timer 1) every `period` ms. */
static HWND OpenHostWindow(const char* name, WNDPROC procedure, UINT period) {
    WNDCLASSA kind;
    memset(&kind, 0, sizeof kind);
    kind.lpfnWndProc = procedure;
    kind.hInstance = GetModuleHandleA(NULL);
    kind.lpszClassName = name;
    RegisterClassA(&kind);
    HWND window =
        CreateWindowA(name, "Host", WS_OVERLAPPEDWINDOW, 800, 100, 300, 200, NULL, NULL, kind.hInstance, NULL);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    SetTimer(window, 1, period, NULL);
    return window;
}

#endif
