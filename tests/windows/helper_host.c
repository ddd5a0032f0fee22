/* The decode helper on Windows as a C host sees it: pictures are read in a helper process
 * of its own, a picture that makes the reader abort costs that process and not the host,
 * faults in a row make the library rest, and afterwards pictures are read again.
 * Usage: helper_host QR_PICTURE ABORT_PICTURE... */
#include "../c_host/c_check.h"
#include "../wine/win_processes.h"
#include "vindrel/vindrel.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

static int codes = 0;
static char lastText[256];

static void on_code(const qr_code* code, void* user) {
    (void)user;
    ++codes;
    snprintf(lastText, sizeof lastText, "%s", code->text);
}

/* Our own child processes that run the picture helper. */
static int helpers(void) {
    return CountProcesses("vindrel-picture-worker.exe", GetCurrentProcessId());
}

static double seconds(void) {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

/* The log's text, or "" when it cannot be read. */
static void read_log(char* text, size_t size) {
    FILE* file = fopen("C:\\Kestavel\\Log\\kestavel_logger.txt", "rb");
    size_t got = 0;
    text[0] = '\0';
    if (file != NULL) {
        got = fread(text, 1, size - 1, file);
        text[got] = '\0';
        fclose(file);
    }
}

int main(int argc, char** argv) {
    static char log[1 << 20];
    void* gateway = qr_create_gateway();
    if (argc < 3) {
        fprintf(stderr, "usage: helper_host QR_PICTURE ABORT_PICTURE...\n");
        return 2;
    }
    remove("C:\\Kestavel\\Log\\kestavel_logger.txt");
    qr_logs_enable(gateway, 1);

    /* Read in a helper: one code, and the helper is our child process. */
    CHECK(qr_read_image_file(argv[1], false, on_code, NULL) == 1);
    CHECK(codes == 1 && strstr(lastText, "Gr") == lastText);
    CHECK(helpers() == 1);

    /* Each picture that kills the reader: -2, soon, and the host lives on. */
    for (int i = 2; i < argc; ++i) {
        const double start = seconds();
        const int result = qr_read_image_file(argv[i], false, on_code, NULL);
        printf("%s: %d in %.1f s\n", argv[i], result, seconds() - start);
        CHECK(result == -2);
        CHECK(seconds() - start < 20.0);
        CHECK(helpers() <= 1);
    }
    read_log(log, sizeof log);
    CHECK(strstr(log, "Decode worker ended (exit code 3) while reading a picture") != NULL);
    CHECK(argc < 4 || strstr(log, "faults in a row, no picture is read for") != NULL);

    /* After the rest, pictures are read again, by a new helper. */
    Sleep(2500);
    codes = 0;
    CHECK(qr_read_image_file(argv[1], false, on_code, NULL) == 1);
    CHECK(codes == 1);
    CHECK(helpers() == 1);

    qr_logs_enable(gateway, 0);
    qr_destroy_gateway(gateway);
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("helper_host: all checks passed\n");
    return 0;
}
