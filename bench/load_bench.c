/* What loading the library costs a host, measured inside one fresh process each run
 * (bench/load_bench.sh starts them):
 *   load_bench dlopen LIBRARY...        seconds to dlopen the libraries, in order
 *   load_bench first-frame LIBRARY N    seconds from before the library's dlopen until a
 *                                       continuous scan of camera N hands its first frame
 *                                       to the frame callback (preview off)
 * Prints one number and ends the process there. */
#define _POSIX_C_SOURCE 200809L

#include "vindrel/vindrel.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double start_seconds;

static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void* find(void* library, const char* name) {
    void* found = dlsym(library, name);
    if (found == NULL) {
        fprintf(stderr, "no %s\n", name);
        exit(1);
    }
    return found;
}

static void on_frame(const unsigned char* bgr, int width, int height, int stride, void* user) {
    (void)bgr;
    (void)width;
    (void)height;
    (void)stride;
    (void)user;
    printf("%.6f\n", now_seconds() - start_seconds);
    fflush(stdout);
    _exit(0); /* the figure is taken; the scan's end is not part of it */
}

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "dlopen") == 0) {
        start_seconds = now_seconds();
        for (int i = 2; i < argc; ++i) {
            if (dlopen(argv[i], RTLD_NOW | RTLD_LOCAL) == NULL) {
                fprintf(stderr, "%s\n", dlerror());
                return 1;
            }
        }
        printf("%.6f\n", now_seconds() - start_seconds);
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "first-frame") == 0) {
        start_seconds = now_seconds();
        void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        if (library == NULL) {
            fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        void* (*create)(void);
        int (*try_init)(void*, int, bool, bool, int, int, int, int, int);
        void (*set_interval)(void*, int);
        void (*set_frame_callback)(void*, qr_frame_callback, void*);
        int (*try_continuous)(void*);
        void* p = find(library, "qr_create_gateway");
        memcpy(&create, &p, sizeof create);
        p = find(library, "qr_gateway_try_init");
        memcpy(&try_init, &p, sizeof try_init);
        p = find(library, "qr_set_scan_interval");
        memcpy(&set_interval, &p, sizeof set_interval);
        p = find(library, "qr_set_frame_callback");
        memcpy(&set_frame_callback, &p, sizeof set_frame_callback);
        p = find(library, "qr_try_start_continous");
        memcpy(&try_continuous, &p, sizeof try_continuous);
        void* gateway = create();
        if (try_init(gateway, 5, false, false, 0, 0, 0, 0, atoi(argv[3])) != 0) {
            fputs("camera not opened\n", stderr);
            return 1;
        }
        set_interval(gateway, 0);
        set_frame_callback(gateway, on_frame, NULL);
        try_continuous(gateway);
        fputs("the scan ended without a frame\n", stderr);
        return 1;
    }
    fputs("usage: load_bench dlopen LIBRARY... | first-frame LIBRARY CAMERA\n", stderr);
    return 2;
}
