// A C++ host built with the same mingw-w64 toolchain: it catches what the C++ functions
// throw across the DLL's edge, and gets wide and narrow texts back.
#include "vindrel/vindrel.hpp"

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        ++failures;
    }
}

} // namespace

int main() {
    void* gateway = create_gateway();
    Check(gateway != nullptr, "a gateway is made");

    bool caught = false;
    try {
        gateway_init(gateway, 2, false, false, {0, 0}, {640, 480}, 7);
    } catch (ExceptionMediaGateway::ErrorMediaGateway) {
        caught = true;
    }
    Check(caught, "an absent camera throws ExceptionMediaGateway::ErrorMediaGateway");

    bool caughtOnCreate = false;
    try {
        void* other = create_gateway(2, false, false, {0, 0}, {640, 480});
        destroy_gateway(other);
    } catch (ExceptionMediaGateway::ErrorMediaGateway) {
        caughtOnCreate = true;
    }
    Check(caughtOnCreate, "create_gateway without camera 0 throws");

    std::string version;
    get_current_version(gateway, version);
    Check(version == "Vindrel_1.1.6", "version");
    std::wstring data = L"before";
    get_barcode_data(gateway, data);
    Check(data.empty(), "no code read yet");

    Check(destroy_gateway(gateway) == nullptr, "destroyed");
    if (failures != 0) {
        return 1;
    }
    std::puts("cpp_host: all checks passed");
    return 0;
}
