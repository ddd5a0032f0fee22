/* A host that loads the library at run time, uses one part of it and tells what it got
 * and which of the libraries the library must not bring along it finds mapped in itself.
 *   light_host LIBRARY picture FILE   prints "read=N text=T"
 *   light_host LIBRARY camera INDEX   prints "before=M init=N error=E"
 * then one "mapped NAME" line per such library and "module=M" (M: 1 when the camera and
 * window module is mapped). */
#include "vindrel/vindrel.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*read_file_fn)(const char*, bool, qr_code_callback, void*);
typedef void* (*create_fn)(void);
typedef void* (*destroy_fn)(void*);
typedef int (*try_init_fn)(void*, int, bool, bool, int, int, int, int, int);
typedef const char* (*last_error_fn)(void);

/* Qt, GStreamer, FFmpeg, GTK (and its GDK), GDAL and OpenCV's codec, capture and window
 * libraries. */
static const char* const heavy[] = {
    "libQt",  "libgst",  "libavcodec", "libavformat",         "libavutil",         "libswscale",       "libswresample",
    "libgtk", "libgdk-", "libgdal",    "libopencv_imgcodecs", "libopencv_videoio", "libopencv_highgui"};
static const char* const module_name = "libVindrel-media.so";

static char first_text[256];

/* An export by name; the function pointer is copied, as ISO C has no cast for it. */
#define FIND(library, name, into)                                                                                      \
    do {                                                                                                               \
        void* found = dlsym(library, name);                                                                            \
        if (found == NULL) {                                                                                           \
            printf("no %s\n", name);                                                                                   \
            return 1;                                                                                                  \
        }                                                                                                              \
        memcpy(&(into), &found, sizeof(into));                                                                         \
    } while (0)

static void on_code(const qr_code* code, void* user) {
    (void)user;
    if (first_text[0] == '\0') {
        snprintf(first_text, sizeof first_text, "%s", code->text);
    }
}

/* Prints the heavy libraries mapped now; returns whether the module is mapped. */
static int list_mapped(int print) {
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[4096];
    char seen[64][256];
    int seen_count = 0;
    int module = 0;
    if (maps == NULL) {
        puts("no /proc/self/maps");
        return 0;
    }
    while (fgets(line, sizeof line, maps) != NULL) {
        const char* slash = strrchr(line, '/');
        if (slash == NULL) {
            continue;
        }
        const char* base = slash + 1;
        module |= strncmp(base, module_name, strlen(module_name)) == 0;
        for (size_t i = 0; i < sizeof heavy / sizeof heavy[0]; ++i) {
            if (strncmp(base, heavy[i], strlen(heavy[i])) != 0) {
                continue;
            }
            int known = 0;
            for (int k = 0; k < seen_count; ++k) {
                known |= strcmp(seen[k], base) == 0;
            }
            if (!known && seen_count < 64) {
                snprintf(seen[seen_count++], sizeof seen[0], "%s", base);
                if (print) {
                    printf("mapped %s", base);
                }
            }
        }
    }
    fclose(maps);
    return module;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: light_host LIBRARY picture FILE | camera INDEX\n", stderr);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        printf("dlopen failed: %s\n", dlerror());
        return 1;
    }
    if (strcmp(argv[2], "picture") == 0) {
        read_file_fn read_file;
        FIND(library, "qr_read_image_file", read_file);
        const int read = read_file(argv[3], false, on_code, NULL);
        printf("read=%d text=%s\n", read, first_text);
    } else {
        create_fn create;
        destroy_fn destroy;
        try_init_fn try_init;
        last_error_fn last_error;
        FIND(library, "qr_create_gateway", create);
        FIND(library, "qr_destroy_gateway", destroy);
        FIND(library, "qr_gateway_try_init", try_init);
        FIND(library, "qr_last_error_utf8", last_error);
        const int before = list_mapped(0);
        void* gateway = create();
        const int init = try_init(gateway, 1, false, false, 0, 0, 0, 0, atoi(argv[3]));
        printf("before=%d init=%d error=%s\n", before, init, last_error());
        destroy(gateway);
    }
    printf("module=%d\n", list_mapped(1));
    return 0;
}
