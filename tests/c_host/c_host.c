/* A plain C11 host: proves vindrel.h compiles and links as C and that the basic
 * calls behave. Prints one line per failed check and exits non-zero on any. */
#define _POSIX_C_SOURCE 200809L

#include "c_check.h"
#include "vindrel/vindrel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

/* Only its address is used, as a user pointer that is not null; the value is never read. */
static int user = 0;

static void on_code(char* text, char* format, void* u) {
    (void)text;
    (void)format;
    (void)u;
}

/* Existence is judged by opening for reading, so a file that cannot be read counts as absent. */
static int file_exists(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file != NULL) {
        fclose(file);
    }
    return file != NULL;
}

/* Copies the last line of the file (without its line feed) into `last`; 0 when unreadable or empty. */
static int last_line(const char* path, char* last, size_t size) {
    /* Reads the file from the start and overwrites `last` with each line, so the final one
       remains. A line longer than 1023 characters arrives in pieces and leaves only its last
       piece. When the result is 0, `last` is untouched, so callers test the result before the
       text. */
    FILE* file = fopen(path, "r");
    char line[1024];
    int found = 0;
    if (file == NULL) {
        return 0;
    }
    while (fgets(line, sizeof line, file) != NULL) {
        size_t length = strlen(line);
        if (length > 0 && line[length - 1] == '\n') {
            line[length - 1] = '\0';
        }
        snprintf(last, size, "%s", line);
        found = 1;
    }
    fclose(file);
    return found;
}

static int ends_with(const char* text, const char* tail) {
    size_t a = strlen(text);
    size_t b = strlen(tail);
    /* The lengths are compared first, since with a longer tail `text + a - b` would point before
       the start of the text. */
    return a >= b && strcmp(text + a - b, tail) == 0;
}

#ifdef _WIN32
/* Windows: the log lies at its fixed place; its lines end in CR LF, and others may read
 * and write the file while the library has it open. */
static const char* const kLog = "C:\\Kestavel\\Log\\kestavel_logger.txt";

static int every_line_ends_in_cr_lf(const char* path) {
    /* Binary mode keeps the CR, which text mode would remove on Windows. An empty file fails, and
       so does one whose last line has no line feed, because the last character read must be '\n'. */
    FILE* file = fopen(path, "rb");
    int previous = 0;
    int c;
    int lines = 0;
    if (file == NULL) {
        return 0;
    }
    while ((c = fgetc(file)) != EOF) {
        if (c == '\n') {
            if (previous != '\r') {
                fclose(file);
                return 0;
            }
            ++lines;
        }
        previous = c;
    }
    fclose(file);
    return lines > 0 && previous == '\n';
}

/* Opens the file a second time with the right to append. Windows grants this only if the handle
   that is already open shares writing. OPEN_EXISTING keeps the check from creating the file
   itself. */
static int shared_for_writing(const char* path) {
    HANDLE other =
        CreateFileA(path, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (other == INVALID_HANDLE_VALUE) {
        return 0;
    }
    CloseHandle(other);
    return 1;
}
#else
/* Works from the innermost entry outwards because rmdir removes only empty directories. Anything
   unexpected in the tree therefore stays where it is. */
static void remove_tree(const char* root, const char* log) {
    char path[512];
    remove(log);
    snprintf(path, sizeof path, "%s/Kestavel/Log", root);
    rmdir(path);
    snprintf(path, sizeof path, "%s/Kestavel", root);
    rmdir(path);
    rmdir(root);
}
#endif

int main(void) {
#ifdef _WIN32
    char log[512];
    char thread[64];
#else
    /* An array and not a pointer to a literal, because mkdtemp replaces the X characters in place. */
    char root[] = "/tmp/vindrel-c-host-XXXXXX";
    char log[512];
#endif
    char line[1024];
    char* version;
    char* first;
    char* data;
    char* format;
    void* gateway;
    void* other;

#ifdef _WIN32
    snprintf(log, sizeof log, "%s", kLog);
    /* The place is fixed, so a log from an earlier run may still lie there and would fail the
       later check that no file exists while the log is off. */
    remove(log);
    snprintf(thread, sizeof thread, "Thread:(%lu) ", (unsigned long)GetCurrentThreadId());
#else
    if (mkdtemp(root) == NULL) {
        perror("mkdtemp");
        return 2;
    }
    /* Set before the first library call, so that the log goes to the temporary folder and not to
       the user's own state folder. */
    setenv("XDG_STATE_HOME", root, 1);
    snprintf(log, sizeof log, "%s/Kestavel/Log/kestavel_logger.txt", root);
#endif

    /* Null handles do nothing; functions with a result give NULL. */
    CHECK(qr_destroy_gateway(NULL) == NULL);
    CHECK(qr_get_current_version(NULL) == NULL);
    CHECK(qr_get_barcode_data(NULL) == NULL);
    CHECK(qr_get_barcode_format(NULL) == NULL);
    CHECK(qr_gateway_try_init(NULL, 5, false, false, 0, 0, 0, 0, 0) == -1);
    qr_gateway_init(NULL, 5, false, false, 0, 0, 0, 0, 0);
    qr_set_timeout(NULL, 1);
    qr_set_scan_interval(NULL, 1);
    qr_set_ean_support(NULL, true);
    qr_set_preview_mirror(NULL, false);
    qr_update_brightness(NULL, 1);
    qr_set_continous_mode_callback(NULL, on_code, &user);
    qr_clear_db(NULL, 0);
    qr_start_normal(NULL);
    qr_start_continous(NULL);
    qr_get_current_preview(NULL, "/tmp/never.png");
    qr_stop(NULL);
    qr_logs_enable(NULL, 1);
    CHECK(qr_try_start_normal(NULL) == -1);
    CHECK(qr_try_start_continous(NULL) == -1);
    CHECK(qr_try_get_current_preview(NULL, "/tmp/never.png") == -1);
    /* The message is asked for without a handle and belongs to the call that failed last, so it
       has to be read before another call can replace it. */
    CHECK(strcmp(qr_last_error_utf8(), "NULL gateway handle") == 0);
    CHECK(qr_copy_barcode_data_utf8(NULL, line, sizeof line) == -1);
    CHECK(qr_copy_barcode_format(NULL, line, sizeof line) == -1);

    gateway = qr_create_gateway();
    other = qr_create_gateway();
    CHECK(gateway != NULL);
    CHECK(other != NULL && other != gateway);

    /* Setters, a refused registration and scans without a camera, all while the log is off. */
    qr_set_timeout(gateway, 0);
    qr_set_scan_interval(gateway, 2);
    qr_set_ean_support(gateway, true);
    qr_set_preview_mirror(gateway, false);
    qr_update_brightness(gateway, 128);
    qr_set_continous_mode_callback(gateway, on_code, NULL);
    qr_set_continous_mode_callback(gateway, on_code, &user);
    qr_start_normal(gateway);
    qr_start_continous(gateway);
    /* Neither gateway was initialised, so there is no camera to scan with and the result is 1,
       unlike the -1 for a null handle. */
    CHECK(qr_try_start_normal(gateway) == 1);
    CHECK(strstr(qr_last_error_utf8(), "no camera") != NULL);
    CHECK(qr_try_start_continous(gateway) == 1);
    CHECK(qr_try_get_current_preview(gateway, "/tmp/never.png") == 1);
    /* The camera is missing here too, yet the result is 4 and not 1: the missing path is what gets
       reported. */
    CHECK(qr_try_get_current_preview(gateway, NULL) == 4);
    CHECK(!file_exists("/tmp/never.png"));
    CHECK(qr_copy_barcode_data_utf8(gateway, NULL, 0) == 0);
    qr_stop(gateway);
    /* Covers everything up to here, including the attempt to switch the log on through a null
       handle. */
    CHECK(!file_exists(log));

    /* Library-owned texts, handed back with qr_clear_db. */
    first = qr_get_current_version(gateway);
    version = qr_get_current_version(other);
    CHECK(first != NULL && strcmp(first, "Vindrel_1.1.6") == 0);
    CHECK(version != NULL && strcmp(version, "Vindrel_1.1.6") == 0);
    qr_clear_db(gateway, 0);
    CHECK(strcmp(first, "Vindrel_1.1.6") == 0); /* only the last one was released */
    /* From here on neither `first` nor `version` may be read. Releasing again, and with the codes
       3 and -1 just outside the valid range, must do no harm. */
    qr_clear_db(gateway, 0);
    qr_clear_db(gateway, 3);
    qr_clear_db(gateway, -1);
    data = qr_get_barcode_data(gateway);
    format = qr_get_barcode_format(gateway);
    CHECK(data != NULL && data[0] == '\0');
    CHECK(format != NULL && format[0] == '\0');
    qr_clear_db(gateway, 1);
    qr_clear_db(gateway, 2);

    /* The log: on writes lines, read back while the library keeps the file open. */
    qr_logs_enable(gateway, 1);
    /* The && matters in these checks: `line` is filled only when last_line succeeds. */
    CHECK(last_line(log, line, sizeof line) && ends_with(line, ") Exit!!"));
    CHECK(strncmp(line, "Thread:(", 8) == 0);
#ifdef _WIN32
    CHECK(strncmp(line, thread, strlen(thread)) == 0);
    CHECK(shared_for_writing(log));
#endif
    qr_set_timeout(gateway, 42);
    CHECK(last_line(log, line, sizeof line) && strstr(line, " MediaGateway.cpp MediaGateway::SetTimeout (") != NULL &&
          ends_with(line, ") Set Timeout42"));
    /* Option 2 is unknown and must leave the log on, which the line written by the next setter
       proves. */
    qr_logs_enable(gateway, 2);
    qr_set_preview_mirror(gateway, true);
    CHECK(last_line(log, line, sizeof line) && strstr(line, " MediaGateway::SetPreviewMirror (") != NULL &&
          ends_with(line, ") 1"));
    qr_logs_enable(gateway, 0);
    CHECK(last_line(log, line, sizeof line) && ends_with(line, ") Stop Logs"));
    /* With the log off, 43 must leave no trace, so "Stop Logs" has to remain the last line. */
    qr_set_timeout(gateway, 43);
    CHECK(last_line(log, line, sizeof line) && ends_with(line, ") Stop Logs"));

    CHECK(qr_destroy_gateway(gateway) == NULL);
    CHECK(qr_destroy_gateway(other) == NULL);

#ifdef _WIN32
    CHECK(every_line_ends_in_cr_lf(log));
#else
    remove_tree(root, log);
#endif
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("c_host: all checks passed\n");
    return 0;
}
