/* Paths with names of several scripts, as a Windows host passes them: UTF-8, the ANSI code
 * page (where the name fits in it) and wide. Camera 0 is the virtual webcam.
 * Usage: win_paths_host QR_PICTURE WORK_FOLDER (both ASCII)
 * For each name it copies QR_PICTURE into WORK_FOLDER\<name>\ and reads it back, then
 * writes snapshots there, and checks the very files named exist (found by their wide
 * names). Prints one line per check that fails, then "code page N" and "paths ok" when
 * none did. */
#include "vindrel/vindrel.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

static int failures = 0;

static void Check(int ok, const char* what, int name) {
    if (!ok) {
        printf("FAILED name %d: %s (%s)\n", name, what, qr_last_error_utf8());
        ++failures;
    }
}

/* `wide` in code page `page`; 0 when it does not fit. */
static int Narrow(UINT page, const wchar_t* wide, char* text, int capacity) {
    BOOL lost = FALSE;
    /* No best fit: "ü" is not "u" in a code page without it. */
    const int size = WideCharToMultiByte(page, page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, -1, text, capacity,
                                         NULL, page == CP_UTF8 ? NULL : &lost);
    return size > 0 && !lost;
}

static int Exists(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA file;
    return GetFileAttributesExW(path, GetFileExInfoStandard, &file) && file.nFileSizeLow > 1000;
}

/* Valid UTF-8, so that a host can show it as it is. */
static int IsUtf8(const char* text) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, NULL, 0) > 0;
}

int main(int argc, char** argv) {
    static const wchar_t* const names[] = {L"J\u00fcrgen", L"\u6771\u4eac", L"Gr\u00fc\u00dfe \U0001F600"};
    if (argc < 3) {
        fprintf(stderr, "usage: win_paths_host QR_PICTURE WORK_FOLDER\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    wchar_t picture[MAX_PATH], work[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, argv[1], -1, picture, MAX_PATH);
    MultiByteToWideChar(CP_ACP, 0, argv[2], -1, work, MAX_PATH);
    void* gateway = qr_create_gateway();
    const int camera = qr_gateway_try_init(gateway, 5, false, false, 0, 0, 0, 0, 0) == 0;
    Check(camera, "camera 0 opened", -1);

    for (int n = 0; n < 3; ++n) {
        wchar_t folder[MAX_PATH], file[MAX_PATH];
        char text[3 * MAX_PATH];
        swprintf(folder, MAX_PATH, L"%ls\\%ls", work, names[n]);
        CreateDirectoryW(folder, NULL);
        swprintf(file, MAX_PATH, L"%ls\\q.png", folder);
        Check(CopyFileW(picture, file, FALSE), "picture copied", n);

        Narrow(CP_UTF8, file, text, sizeof text);
        Check(qr_read_image_file(text, false, NULL, NULL) == 1, "read, UTF-8 path", n);
        Check(qr_read_image_file_w(file, false, NULL, NULL) == 1, "read, wide path", n);
        if (Narrow(CP_ACP, file, text, sizeof text)) {
            Check(qr_read_image_file(text, false, NULL, NULL) == 1, "read, ANSI path", n);
        }
        if (!camera) {
            continue;
        }
        static const wchar_t* const snaps[] = {L"s-utf8.png", L"s-wide.png", L"s-ansi.png"};
        for (int way = 0; way < 3; ++way) {
            swprintf(file, MAX_PATH, L"%ls\\%ls", folder, snaps[way]);
            int result = -9;
            if (way == 0 && Narrow(CP_UTF8, file, text, sizeof text)) {
                result = qr_try_get_current_preview(gateway, text);
            } else if (way == 1) {
                result = qr_try_get_current_preview_w(gateway, file);
            } else if (way == 2 && Narrow(CP_ACP, file, text, sizeof text)) {
                result = qr_try_get_current_preview(gateway, text);
            } else {
                continue;
            }
            Check(result == 0 && Exists(file),
                  way == 0   ? "snapshot, UTF-8 path"
                  : way == 1 ? "snapshot, wide path"
                             : "snapshot, ANSI path",
                  n);
        }
        /* Not written: the error text names the path in UTF-8 whichever way it came. */
        swprintf(file, MAX_PATH, L"%ls\\missing\\s.png", folder);
        char expected[3 * MAX_PATH];
        Narrow(CP_UTF8, file, expected, sizeof expected);
        Check(qr_try_get_current_preview_w(gateway, file) == 4 && strstr(qr_last_error_utf8(), expected) != NULL,
              "unwritten snapshot, wide path: UTF-8 error text", n);
        if (Narrow(CP_ACP, file, text, sizeof text)) {
            Check(qr_try_get_current_preview(gateway, text) == 4 && IsUtf8(qr_last_error_utf8()) &&
                      strstr(qr_last_error_utf8(), expected) != NULL,
                  "unwritten snapshot, ANSI path: UTF-8 error text", n);
        }
    }
    qr_destroy_gateway(gateway);
    printf("code page %u\n", GetACP());
    if (failures == 0) {
        printf("paths ok\n");
    }
    return failures != 0;
}
