/* A plain C host that switches the log on and writes a line, then says whether it ran
 * with raised privileges (the kernel's secure-execution flag). It loads the library
 * from the path it is given: a setuid program ignores $ORIGIN and the build tree may lie
 * where the user it runs as cannot look, so the test puts a copy where it can. */
#include <dlfcn.h>
#include <stdio.h>
#include <sys/auxv.h>

/* Under AddressSanitizer: its leak check cannot stop the threads of a setuid process
 * (and the environment that would switch it off is not read there); leaks are not what
 * this host is about. Unused in other builds. */
__attribute__((used, visibility("default"))) const char* __asan_default_options(void);
const char* __asan_default_options(void) {
    return "detect_leaks=0";
}

typedef void* (*create_fn)(void);
typedef void* (*destroy_fn)(void*);
typedef void (*set_int_fn)(void*, int);

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 64;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        printf("cannot load %s: %s\n", argv[1], dlerror());
        return 2;
    }
    /* Casts through a union: ISO C has no conversion from an object to a function pointer. */
    union {
        void* object;
        create_fn create;
        destroy_fn destroy;
        set_int_fn set_int;
    } create, destroy, logs_enable, set_timeout;
    create.object = dlsym(library, "qr_create_gateway");
    destroy.object = dlsym(library, "qr_destroy_gateway");
    logs_enable.object = dlsym(library, "qr_logs_enable");
    set_timeout.object = dlsym(library, "qr_set_timeout");
    if (!create.object || !destroy.object || !logs_enable.object || !set_timeout.object) {
        printf("missing export in %s\n", argv[1]);
        return 2;
    }
    void* gateway = create.create();
    logs_enable.set_int(gateway, 1);
    set_timeout.set_int(gateway, 7);
    destroy.destroy(gateway);
    printf("secure %lu\n", getauxval(AT_SECURE));
    return 0;
}
