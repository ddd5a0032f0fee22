// A host program started without a display. "preview": a scan with the preview on must
// throw std::runtime_error (twice: the failed scan leaves nothing running), after which
// the same gateway scans without a preview. "no-preview": just that scan.
// Exit status 0 when everything went as expected.
#include "TestPictures.h"
#include "virtual_webcam.h"

#include <vindrel/vindrel.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kText = "no display needed";

std::string ScanWithoutPreview(void* gateway) {
    qr_gateway_init(gateway, 5, false, false, 100, 100, 640, 480, 0);
    qr_start_normal(gateway);
    char* data = qr_get_barcode_data(gateway);
    std::string text = data != nullptr ? data : "<null>";
    qr_clear_db(gateway, 1);
    return text;
}

// 0: threw std::runtime_error, 1: returned, 2: threw something else.
int ScanWithPreview(void* gateway) {
    try {
        qr_start_normal(gateway);
        return 1;
    } catch (const std::runtime_error& error) {
        std::printf("runtime_error: %s\n", error.what());
        return 0;
    } catch (...) {
        return 2;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "preview") != 0 && std::strcmp(argv[1], "no-preview") != 0)) {
        std::fputs("usage: preview_no_display_host preview|no-preview\n", stderr);
        return 64;
    }
    if (std::getenv("DISPLAY") != nullptr) {
        std::fputs("DISPLAY is set\n", stderr);
        return 65;
    }
    vwebcam::AddDevice(0);
    vwebcam::SetFramePeriod(0, std::chrono::milliseconds(33));
    const cv::Mat picture =
        vtest::PlaceInGuide(vtest::RenderSymbol(ZXing::BarcodeFormat::QRCode, L"no display needed", 4));
    vwebcam::SetFrame(0, picture.cols, picture.rows, picture.data, picture.step);

    void* gateway = qr_create_gateway();
    if (std::strcmp(argv[1], "preview") == 0) {
        qr_gateway_init(gateway, 5, false, true, 100, 100, 640, 480, 0);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int outcome = ScanWithPreview(gateway);
            if (outcome != 0) {
                std::printf("attempt %d: %s\n", attempt, outcome == 1 ? "returned" : "threw another type");
                return 1;
            }
        }
        std::printf("caught std::runtime_error twice\n");
        const std::string data = ScanWithoutPreview(gateway);
        std::printf("data after re-init without preview: %s\n", data.c_str());
        qr_destroy_gateway(gateway);
        return data == kText ? 0 : 3;
    }
    const std::string data = ScanWithoutPreview(gateway);
    std::printf("data: %s\n", data.c_str());
    qr_destroy_gateway(gateway);
    return data == kText ? 0 : 3;
}
