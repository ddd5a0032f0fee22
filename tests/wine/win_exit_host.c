/* A Windows host that ends while a scan runs, as a user closes an application: argv[1]
 * says how it ends, argv[2] which scan runs, argv[3] whether the preview is on.
 *
 *   return | exit | ExitProcess | close    the way of ending: main returns, exit(0),
 *                                          ExitProcess(0), or the close button of the
 *                                          host's window (its loop ends, main returns)
 *   normal | continuous                    the scan, on a thread of its own (timeout
 *                                          60 s; continuous: never stopped)
 *   preview | no-preview
 *
 * It prints "scanning" once the scan runs, then "ending" just before it ends: the test
 * script times how long the process lives on after that. Camera 0 is the virtual webcam. */
#include "vindrel/vindrel.h"
#include "win_host_window.h"
#include "win_processes.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void* gateway = NULL;
static int continuous = 0;

static DWORD WINAPI Scan(LPVOID unused) {
    (void)unused;
    if (continuous) {
        qr_try_start_continous(gateway);
    } else {
        qr_try_start_normal(gateway);
    }
    return 0;
}

static void OnReport(char* text, char* format, void* user) {
    (void)text;
    (void)format;
    (void)user;
}

/* Runs until the scan has run a while (its helper started, the preview shown). */
static void WaitForScan(void) {
    for (int i = 0; i < 100 && CountProcesses("vindrel-decode-worker.exe", GetCurrentProcessId()) < 1; ++i) {
        Sleep(50);
    }
    Sleep(1500);
    printf("scanning\n");
}

static LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_TIMER) {
        KillTimer(window, 1);
        WaitForScan();
        printf("ending\n");
        /* What the close button sends. */
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

static int RunWindowUntilClosed(void) {
    OpenHostWindow("VindrelExitHost", HostProc, 10);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return (int)message.wParam;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: win_exit_host return|exit|ExitProcess|close normal|continuous preview|no-preview\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    const char* way = argv[1];
    continuous = strcmp(argv[2], "continuous") == 0;
    const int preview = strcmp(argv[3], "preview") == 0;
    gateway = qr_create_gateway();
    if (qr_gateway_try_init(gateway, 60, false, preview, 100, 100, 640, 480, 0) != 0) {
        printf("no camera: %s\n", qr_last_error_utf8());
        return 1;
    }
    qr_set_scan_interval(gateway, 1);
    qr_set_continous_mode_callback(gateway, OnReport, &gateway);
    CloseHandle(CreateThread(NULL, 0, Scan, NULL, 0, NULL));

    if (strcmp(way, "close") == 0) {
        return RunWindowUntilClosed();
    }
    WaitForScan();
    printf("ending\n");
    if (strcmp(way, "exit") == 0) {
        exit(0);
    }
    if (strcmp(way, "ExitProcess") == 0) {
        ExitProcess(0);
    }
    return 0;
}
