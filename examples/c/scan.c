/* A minimal C host: prints the library's version, then scans one code from a
 * camera and prints it as TEXT<TAB>FORMAT.
 *   scan [CAMERA_INDEX [TIMEOUT_SECONDS]]
 * Exit status: 0 a code, 1 none before the timeout, 2 the camera cannot be opened. */
#include <vindrel/vindrel.h>

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    const int camera = argc > 1 ? atoi(argv[1]) : 0;
    const int timeout = argc > 2 ? atoi(argv[2]) : 10;
    int status = 0;

    /* Texts arrive multibyte in the current locale. */
    setlocale(LC_ALL, "");

    void* gateway = qr_create_gateway();
    if (gateway == NULL) {
        return 3;
    }
    char* version = qr_get_current_version(gateway);
    printf("%s\n", version);
    qr_clear_db(gateway, 0);

    /* The C way to learn that the camera cannot be opened: no exception escapes. */
    if (qr_gateway_try_init(gateway, timeout, false, /*showPreview*/ false, 0, 0, 0, 0, camera) != 0) {
        fprintf(stderr, "camera %d cannot be opened\n", camera);
        qr_destroy_gateway(gateway);
        return 2;
    }
    qr_start_normal(gateway);

    char* text = qr_get_barcode_data(gateway);
    char* format = qr_get_barcode_format(gateway);
    printf("%s\t%s\n", text, format);
    if (strcmp(format, "Format: Error!!!") == 0) {
        status = 1;
    }
    qr_clear_db(gateway, 1);
    qr_clear_db(gateway, 2);
    qr_destroy_gateway(gateway);
    return status;
}
