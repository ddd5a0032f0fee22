/* A host whose DLL lies alone in its folder, without the helpers beside it. Each reading
 * says so: qr_last_error_utf8 names the folder searched. Readings run in the host
 * (unprotected), or with VINDREL_REQUIRE_HELPER=1 fail with -2, a picture that makes the
 * reader abort included, so that the host lives on. The test script counts what reaches
 * standard error. Usage: helper_absence_host QR_PICTURE [ABORT_PICTURE]
 * (the abort picture is read only when the helper is required). */
#include "../c_host/c_check.h"
#include "../wine/win_processes.h"
#include "vindrel/vindrel.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int codes = 0;
static int required = 0;
static char folder[MAX_PATH];
static const char* picture = NULL;

static void on_code(const qr_code* code, void* user) {
    (void)code;
    (void)user;
    ++codes;
}

/* Reads `picture`, expecting `expected`, and checks the error text names the folder and
 * `consequence`. */
static void read_and_check(const char* picture, int expected, int expectedCodes, const char* consequence) {
    codes = 0;
    const int result = qr_read_image_file(picture, false, on_code, NULL);
    const char* error = qr_last_error_utf8();
    printf("%s: %d, %d code(s), %s\n", picture, result, codes, error);
    CHECK(result == expected);
    CHECK(codes == expectedCodes);
    CHECK(strstr(error, "vindrel-picture-worker.exe not found in") != NULL);
    CHECK(strstr(error, folder) != NULL);
    CHECK(strstr(error, consequence) != NULL);
}

static DWORD WINAPI ReadCode(LPVOID unused) {
    (void)unused;
    if (required) {
        read_and_check(picture, -2, 0, "readings fail, as VINDREL_REQUIRE_HELPER=1 asks");
    } else {
        read_and_check(picture, 1, 1, "readings run unprotected in this process");
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: helper_absence_host QR_PICTURE [ABORT_PICTURE]\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    const char* setting = getenv("VINDREL_REQUIRE_HELPER");
    required = setting != NULL && strcmp(setting, "1") == 0;
    picture = argv[1];
    /* The DLL's folder, as the error text names it (ASCII here). */
    const DWORD length = GetModuleFileNameA(GetModuleHandleA("Vindrel.dll"), folder, MAX_PATH);
    CHECK(length > 0 && length < MAX_PATH);
    char* name = strrchr(folder, '\\');
    if (name != NULL) {
        name[1] = '\0';
    }

    /* Three readings here and one on another thread: the same answer each time. */
    for (int i = 0; i < 3; ++i) {
        ReadCode(NULL);
    }
    HANDLE other = CreateThread(NULL, 0, ReadCode, NULL, 0, NULL);
    CHECK(other != NULL && WaitForSingleObject(other, 60000) == WAIT_OBJECT_0);
    CloseHandle(other);
    if (required && argc > 2) {
        read_and_check(argv[2], -2, 0, "VINDREL_REQUIRE_HELPER=1");
    }
    CHECK(CountProcesses("vindrel-picture-worker.exe", GetCurrentProcessId()) == 0);
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("helper_absence_host: all checks passed\n");
    return 0;
}
