// vindrel-scan: scans from a webcam through the library's C interface, as a host
// program would (only the functions that never throw), and prints every result or
// report as one line; or reads the codes of picture files.
#include "CameraMode.h"
#include "FileMode.h"
#include "Options.h"
#include "Output.h"
#include "StopSignals.h"
#include "Stopper.h"

#include <vindrel/vindrel.h>

#include <cstdio>

int main(int argc, char** argv) {
    using namespace scan;
    // Before the library may start a thread, even while the options are checked.
    HoldStopSignals();
    // No setlocale: texts are read as UTF-8 and written as they come, whatever the locale.
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vindrel-scan: %s (see --help)\n", Escaped(e.message).c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    Stopper stopper;
    if (!options.files.empty()) {
        return ReadFiles(options);
    }

    void* gateway = qr_create_gateway();
    if (gateway == nullptr) {
        std::fputs("vindrel-scan: out of memory\n", stderr);
        return kExitScanFailed;
    }
    if (options.listCameras) {
        const int status = ListCameras(gateway);
        qr_destroy_gateway(gateway);
        return status;
    }
    char* version = qr_get_current_version(gateway);
    if (options.version) {
        std::printf("vindrel-scan %s (library %s)\n", VINDREL_SCAN_VERSION, version ? version : "?");
        qr_clear_db(gateway, 0);
        qr_destroy_gateway(gateway);
        return 0;
    }
    std::fprintf(stderr, "vindrel-scan: %s, camera %d, %s scan\n", version ? version : "?", options.camera,
                 options.continuous ? "continuous" : "normal");
    qr_clear_db(gateway, 0);

    const int status = Scan(gateway, options, stopper);
    qr_destroy_gateway(gateway);
    return status;
}
