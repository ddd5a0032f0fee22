/* A Windows host written in C against vindrel.h and the DLL's import library, run under
 * wine with the virtual webcam as camera 0. One scenario per run, named by argv[1]; it
 * prints what a host sees, one "key value" line each, for the test script to check.
 *
 *   normal TIMEOUT       normal scan, preview at 100,100 640x480, on the main thread;
 *                        prints data, format, the preview window's last place while it
 *                        ran (found by its title) and whether it was gone afterwards
 *   timer TIMEOUT        the same scan on the thread of a host window whose timer
 *                        ticks every 20 ms: prints how many ticks came during the scan
 *   continuous SECONDS   continuous scan (interval 1), qr_stop from another thread after
 *                        SECONDS: prints every report and how long qr_stop took
 *   snapshot PATH        writes a snapshot to PATH and prints its size in bytes
 *   list                 prints the cameras as qr_list_cameras gives them
 * Every scenario prints "helpers N": decode helper processes alive at the end (after
 * the gateway is destroyed). Exit status: 0, or 1 when the camera could not be opened. */
#include "vindrel/vindrel.h"
#include "win_host_window.h"
#include "win_processes.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double Seconds(void) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

/* ---- the preview window, watched from another thread */

static volatile LONG watching = 1;
static volatile LONG windowSeen = 0;
static RECT windowPlace;
static volatile LONG helpersDuringScan = 0;
static HANDLE watcher = NULL;

static DWORD WINAPI WatchWindow(LPVOID unused) {
    (void)unused;
    while (watching) {
        /* Its last place counts: the first sight may come before it was moved. */
        HWND preview = FindWindowA(NULL, "Vindrel");
        RECT place;
        if (preview && GetWindowRect(preview, &place)) {
            windowPlace = place;
            InterlockedExchange(&windowSeen, 1);
        }
        const int helpers = CountProcesses("vindrel-decode-worker.exe", 0);
        if (helpers > helpersDuringScan) {
            InterlockedExchange(&helpersDuringScan, helpers);
        }
        Sleep(20);
    }
    return 0;
}

static void PrintResult(void* gateway) {
    char* data = qr_get_barcode_data(gateway);
    char* format = qr_get_barcode_format(gateway);
    printf("data %s\nformat %s\n", data ? data : "(null)", format ? format : "(null)");
    qr_clear_db(gateway, 1);
    qr_clear_db(gateway, 2);
}

/* Ends the watch; what it saw is read after that. */
static void StopWatching(void) {
    if (watcher) {
        InterlockedExchange(&watching, 0);
        WaitForSingleObject(watcher, INFINITE);
        CloseHandle(watcher);
        watcher = NULL;
    }
}

static void ReportPreview(void) {
    StopWatching();
    if (windowSeen) {
        printf("window %ld %ld\n", windowPlace.left, windowPlace.top);
    } else {
        printf("window none\n");
    }
    /* Closed at the scan's end: gone within a second. */
    int closed = 0;
    for (int i = 0; i < 50 && !closed; ++i) {
        closed = FindWindowA(NULL, "Vindrel") == NULL;
        if (!closed) {
            Sleep(20);
        }
    }
    printf("window closed %d\n", closed);
    printf("helpers during scan %ld\n", helpersDuringScan);
}

/* ---- a host window with a timer */

static volatile LONG ticks = 0;

static LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_TIMER) {
        InterlockedIncrement(&ticks);
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

/* ---- continuous scan */

static double scanStart = 0;

static void OnReport(char* text, char* format, void* user) {
    (void)user;
    printf("report %.1f %s\t%s\n", Seconds() - scanStart, text, format);
    fflush(stdout);
}

struct StopAfter {
    void* gateway;
    DWORD milliseconds;
    double stopTook;
};

static DWORD WINAPI StopLater(LPVOID argument) {
    struct StopAfter* stop = (struct StopAfter*)argument;
    Sleep(stop->milliseconds);
    const double before = Seconds();
    qr_stop(stop->gateway);
    stop->stopTook = Seconds() - before;
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: win_host SCENARIO [ARGUMENT]\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    const char* scenario = argv[1];
    const int number = argc > 2 ? atoi(argv[2]) : 0;
    void* gateway = qr_create_gateway();

    if (strcmp(scenario, "list") == 0) {
        qr_camera_info cameras[8];
        const int count = qr_list_cameras(gateway, cameras, 8);
        for (int i = 0; i < count && i < 8; ++i) {
            printf("camera %d %s\n", cameras[i].index, cameras[i].name);
        }
        printf("cameras %d\n", count);
        qr_destroy_gateway(gateway);
        return 0;
    }

    const int preview = strcmp(scenario, "snapshot") != 0;
    if (qr_gateway_try_init(gateway, number, false, preview, 100, 100, 640, 480, 0) != 0) {
        printf("no camera\n");
        qr_destroy_gateway(gateway);
        return 1;
    }
    watcher = CreateThread(NULL, 0, WatchWindow, NULL, 0, NULL);

    if (strcmp(scenario, "normal") == 0) {
        const double start = Seconds();
        qr_start_normal(gateway);
        printf("seconds %.1f\n", Seconds() - start);
        PrintResult(gateway);
        ReportPreview();
    } else if (strcmp(scenario, "timer") == 0) {
        OpenHostWindow("VindrelTestHost", HostProc, 20);
        const double start = Seconds();
        qr_start_normal(gateway);
        printf("seconds %.1f\n", Seconds() - start);
        printf("ticks %ld\n", ticks);
        PrintResult(gateway);
    } else if (strcmp(scenario, "continuous") == 0) {
        struct StopAfter stop = {gateway, (DWORD)number * 1000, -1};
        qr_set_scan_interval(gateway, 1);
        qr_set_continous_mode_callback(gateway, OnReport, &stop);
        HANDLE stopper = CreateThread(NULL, 0, StopLater, &stop, 0, NULL);
        scanStart = Seconds();
        qr_start_continous(gateway);
        WaitForSingleObject(stopper, INFINITE);
        CloseHandle(stopper);
        printf("stop took %.2f\n", stop.stopTook);
        ReportPreview();
    } else if (strcmp(scenario, "snapshot") == 0 && argc > 2) {
        qr_get_current_preview(gateway, argv[2]);
        WIN32_FILE_ATTRIBUTE_DATA file;
        printf("snapshot %ld\n",
               GetFileAttributesExA(argv[2], GetFileExInfoStandard, &file) ? (long)file.nFileSizeLow : -1L);
    }

    StopWatching();
    qr_destroy_gateway(gateway);
    Sleep(200);
    printf("helpers %d\n", CountProcesses("vindrel-decode-worker.exe", 0));
    return 0;
}
