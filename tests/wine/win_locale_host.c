/* A host of either C runtime (msvcrt, as mingw-w64 links; ucrtbase, as MSVC links), built
 * without the runtime's start-up code so that the one source serves both: it imports
 * setlocale from the runtime it is linked with and nothing else of it. With HOST_LOCALE
 * set it first calls setlocale(LC_ALL, HOST_LOCALE). Then a normal scan of camera 0 and
 * a continuous one; prints the text of qr_get_barcode_data and of the continuous-mode
 * callback as hex bytes ("data 5072..." / "callback 5072..."). */
#include "vindrel/vindrel.h"

#include <windows.h>

/* LC_ALL is 0 in both runtimes. */
char* __cdecl setlocale(int category, const char* locale);
enum { kAllCategories = 0 };

static void* gateway;
static volatile LONG reported = 0;
static char callbackText[128];

static void Print(const char* label, const char* text) {
    static const char digits[] = "0123456789abcdef";
    char line[300];
    int n = 0;
    while (*label && n < 20) {
        line[n++] = *label++;
    }
    line[n++] = ' ';
    for (const unsigned char* p = (const unsigned char*)text; p && *p && n < 290; ++p) {
        line[n++] = digits[*p >> 4];
        line[n++] = digits[*p & 15];
    }
    line[n++] = '\n';
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)n, &written, NULL);
}

static void OnReport(char* text, char* format, void* user) {
    (void)format;
    (void)user;
    if (!reported && text && *format != 'E') {
        lstrcpynA(callbackText, text, sizeof callbackText);
        InterlockedExchange(&reported, 1);
    }
}

static DWORD WINAPI StopWhenReported(LPVOID unused) {
    (void)unused;
    for (int i = 0; i < 200 && !reported; ++i) {
        Sleep(50);
    }
    qr_stop(gateway);
    return 0;
}

void __cdecl start(void) {
    char locale[64];
    if (GetEnvironmentVariableA("HOST_LOCALE", locale, sizeof locale) > 0) {
        Print("setlocale", setlocale(kAllCategories, locale));
    }
    gateway = qr_create_gateway();
    if (qr_gateway_try_init(gateway, 10, false, false, 0, 0, 0, 0, 0) != 0) {
        Print("no camera", qr_last_error_utf8());
        ExitProcess(1);
    }
    qr_start_normal(gateway);
    char* data = qr_get_barcode_data(gateway);
    Print("data", data);
    qr_clear_db(gateway, 1);
    /* A gateway of its own: the code just read would not be new to the first. */
    qr_destroy_gateway(gateway);
    gateway = qr_create_gateway();
    if (qr_gateway_try_init(gateway, 10, false, false, 0, 0, 0, 0, 0) != 0) {
        Print("no camera", qr_last_error_utf8());
        ExitProcess(1);
    }
    qr_set_scan_interval(gateway, 1);
    qr_set_continous_mode_callback(gateway, OnReport, (void*)&reported);
    HANDLE stopper = CreateThread(NULL, 0, StopWhenReported, NULL, 0, NULL);
    qr_start_continous(gateway);
    WaitForSingleObject(stopper, INFINITE);
    Print(reported ? "callback" : "no callback", callbackText);
    qr_destroy_gateway(gateway);
    ExitProcess(0);
}
