// A C++ host that loads the library at run time and initialises a gateway with the
// throwing export: prints "caught=N" for the library's error it catches, "init=0" when
// none came.
//   throwing_host LIBRARY
#include "vindrel/vindrel.hpp"

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: throwing_host LIBRARY\n", stderr);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::printf("dlopen failed: %s\n", dlerror());
        return 1;
    }
    const auto create = reinterpret_cast<void* (*)()>(dlsym(library, "qr_create_gateway"));
    const auto init =
        reinterpret_cast<void (*)(void*, int, bool, bool, int, int, int, int, int)>(dlsym(library, "qr_gateway_init"));
    if (create == nullptr || init == nullptr) {
        std::puts("exports missing");
        return 1;
    }
    void* gateway = create();
    try {
        init(gateway, 1, false, false, 0, 0, 0, 0, 0);
        std::puts("init=0");
    } catch (ExceptionMediaGateway::ErrorMediaGateway e) {
        std::printf("caught=%d\n", static_cast<int>(e));
    }
    std::fflush(stdout);
    return 0;
}
