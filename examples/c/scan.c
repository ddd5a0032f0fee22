/* A minimal C host: prints the library's version, then scans one code from a
 * camera and prints it as TEXT<TAB>FORMAT (TEXT in UTF-8, whatever the locale).
 *   scan [CAMERA_INDEX [TIMEOUT_SECONDS]]
 * Exit status: 0 a code, 1 none before the timeout, 2 the camera cannot be opened,
 * 3 any other failure. Only functions that never throw are used: a C program
 * cannot catch C++ exceptions. */
#include <vindrel/vindrel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    const int camera = argc > 1 ? atoi(argv[1]) : 0;
    const int timeout = argc > 2 ? atoi(argv[2]) : 10;
    char text[1024];
    char format[64];
    int status;

    void* gateway = qr_create_gateway();
    if (gateway == NULL) {
        return 3;
    }
    char* version = qr_get_current_version(gateway);
    printf("%s\n", version ? version : "?");
    qr_clear_db(gateway, 0);

    status = qr_gateway_try_init(gateway, timeout, false, /*showPreview*/ false, 0, 0, 0, 0, camera);
    if (status == 0) {
        status = qr_try_start_normal(gateway); /* blocks until a code, the timeout, or qr_stop */
    }
    if (status != 0) {
        fprintf(stderr, "%s\n", qr_last_error_utf8()); /* why, e.g. "camera 1 cannot be opened (...)" */
        qr_destroy_gateway(gateway);
        return status == 1 ? 2 : 3;
    }

    /* Copied into our own buffers (cut to fit here; the result says the whole length). */
    qr_copy_barcode_data_utf8(gateway, text, sizeof text);
    qr_copy_barcode_format(gateway, format, sizeof format);
    printf("%s\t%s\n", text, format);
    qr_destroy_gateway(gateway);
    return strcmp(format, "Format: Error!!!") == 0 ? 1 : 0;
}
