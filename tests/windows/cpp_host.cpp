// A C++ host built with the same mingw-w64 toolchain: it catches what the C++ functions
// throw across the DLL's edge, and gets wide and narrow texts back. Built a second time
// with the C++ functions as inline code over the C exports, as an MSVC host has them.
#include "vindrel/vindrel.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

int failures = 0;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        ++failures;
    }
}

void NoteCode(std::wstring, std::string, void*) {}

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
    std::string format = "before";
    get_barcode_format(gateway, format);
    Check(format.empty(), "no format yet");

    // Without a camera every scan returns at once and nothing is thrown.
    int user = 0;
    set_continous_mode_cb(gateway, NoteCode, &user);
    set_timeout(gateway, 30);
    start_normal(gateway);
    start_continous(gateway);
    get_current_preview(gateway, "C:\\vindrel-no-camera.png");
    stop(gateway);

    const std::vector<std::pair<int, std::string>> held = {{5, "kept"}};
    std::vector<std::pair<int, std::string>> cameras = held;
    getConnectedCameraList(gateway, cameras);
    Check(cameras == held, "getConnectedCameraList leaves the list as passed");
    list_cameras(nullptr, cameras);
    Check(cameras == held, "list_cameras with a null handle leaves the list as passed");
    list_cameras(gateway, cameras);
    Check(cameras != held, "list_cameras replaces the list");

    Check(destroy_gateway(gateway) == nullptr, "destroyed");
    if (failures != 0) {
        return 1;
    }
    std::puts("cpp_host: all checks passed");
    return 0;
}
