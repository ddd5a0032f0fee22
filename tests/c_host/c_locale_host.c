/* A plain C11 host scanning a non-ASCII QR code from camera 0, in the locale named by
 * its first argument ("C": setlocale is never called, as in most C programs). The
 * locale's getter and callback must give the third argument, the UTF-8 ones the
 * second. Prints one line per failed check and exits non-zero on any. */
#include "c_check.h"
#include "vindrel/vindrel.h"

#include <locale.h>
#include <stdio.h>
#include <string.h>

struct report {
    void* gateway;
    int count;
    char text[256];
    char format[64];
};

/* Keeps the first report and ends the scan from inside the callback. */
static void on_report(char* text, char* format, void* user) {
    struct report* report = (struct report*)user;
    if (report->count++ == 0) {
        snprintf(report->text, sizeof report->text, "%s", text);
        snprintf(report->format, sizeof report->format, "%s", format);
    }
    qr_stop(report->gateway);
}

static int text_is(char* text, const char* expected) {
    return text != NULL && strcmp(text, expected) == 0;
}

/* One continuous scan with the callback registered by `reg`; the first report's text. */
static void scan_continuous(void* gateway, void (*reg)(void*, qr_continous_mode_callback, void*),
                            struct report* report) {
    memset(report, 0, sizeof *report);
    report->gateway = gateway;
    CHECK(qr_gateway_try_init(gateway, 10, false, false, 0, 0, 0, 0, 0) == 0);
    reg(gateway, on_report, report);
    qr_start_continous(gateway);
    CHECK(report->count >= 1);
    CHECK(strcmp(report->format, "QRCode") == 0);
}

int main(int argc, char** argv) {
    const char* utf8;
    const char* multibyte;
    struct report report;
    void* gateway;

    if (argc != 4) {
        fprintf(stderr, "usage: %s LOCALE UTF8_TEXT LOCALE_TEXT\n", argv[0]);
        return 2;
    }
    if (strcmp(argv[1], "C") != 0 && setlocale(LC_ALL, argv[1]) == NULL) {
        fprintf(stderr, "locale %s is not available\n", argv[1]);
        return 2;
    }
    utf8 = argv[2];
    multibyte = argv[3];

    gateway = qr_create_gateway();
    CHECK(qr_gateway_try_init(gateway, 10, false, false, 0, 0, 0, 0, 0) == 0);
    qr_start_normal(gateway);
    CHECK(text_is(qr_get_barcode_format(gateway), "QRCode"));
    qr_clear_db(gateway, 2);
    CHECK(text_is(qr_get_barcode_data(gateway), multibyte));
    qr_clear_db(gateway, 1);
    CHECK(text_is(qr_get_barcode_data_utf8(gateway), utf8));
    qr_clear_db(gateway, 1);

    scan_continuous(gateway, qr_set_continous_mode_callback_utf8, &report);
    CHECK(strcmp(report.text, utf8) == 0);
    scan_continuous(gateway, qr_set_continous_mode_callback, &report);
    CHECK(strcmp(report.text, multibyte) == 0);

    qr_destroy_gateway(gateway);
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("c_locale_host: all checks passed\n");
    return 0;
}
