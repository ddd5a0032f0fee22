#include "CameraMode.h"

#include "Output.h"

#include <vindrel/vindrel.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace scan {
namespace {

// A result text copied whole, NULs included, in UTF-8.
std::string CopyText(void* gateway, int (*copy)(void*, char*, int)) {
    std::vector<char> buffer(256);
    for (;;) {
        const int length = copy(gateway, buffer.data(), static_cast<int>(buffer.size()));
        if (length < 0) {
            return std::string();
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(static_cast<std::size_t>(length) + 1);
    }
}

struct Reports {
    void* gateway;
    Printer& printer;
};

void OnReport(char* text, char* format, void* user) {
    auto* reports = static_cast<Reports*>(user);
    // The gateway holds the report as its result during the call: copied from there the
    // text keeps a NUL and what follows it, where `text` stops at the first.
    const std::string whole = CopyText(reports->gateway, qr_copy_barcode_data_utf8);
    const std::string formatName = format != nullptr ? format : "";
    int corners[8] = {};
    qr_copy_barcode_corners(reports->gateway, corners);
    reports->printer.Line(whole.empty() && text != nullptr ? std::string(text) : whole, formatName,
                          formatName.rfind("Error!!!", 0) == 0, corners);
}

// Exit status of a scan call's status (qr_try_start_*), with its message on stderr.
int ScanFailure(int status) {
    std::fprintf(stderr, "vindrel-scan: %s\n", qr_last_error_utf8());
    return status == 1 ? kExitNoCamera : kExitScanFailed;
}

// Exit status after a snapshot's status; `error` is the text of the thread that took it.
int SnapshotOutcome(const Options& o, int status, const std::string& error, int scanExit) {
    if (status == 0) {
        std::fprintf(stderr, "vindrel-scan: snapshot written to %s\n", Escaped(o.snapshot).c_str());
        return scanExit;
    }
    std::fprintf(stderr, "vindrel-scan: %s\n", error.c_str());
    return kExitSnapshotFailed;
}

// The settings of the options, after the camera is open.
void ApplySettings(void* gateway, const Options& o) {
    if (o.log) {
        qr_logs_enable(gateway, 1); // after init, which switches the log off
    }
    if (o.mirror >= 0) {
        qr_set_preview_mirror(gateway, o.mirror == 1);
    }
    if (o.interval >= 0) {
        qr_set_scan_interval(gateway, o.interval);
    }
    qr_set_ean_support(gateway, o.ean);
    if (o.setBrightness) {
        qr_update_brightness(gateway, o.brightness);
    }
}

int Continuous(void* gateway, const Options& o, Stopper& stopper, Printer& printer) {
    Reports reports{gateway, printer};
    qr_set_continous_mode_callback_utf8(gateway, OnReport, &reports);
    stopper.BeginScan(gateway, o.duration, o.snapshot);
    const int status = qr_try_start_continous(gateway);
    stopper.EndScan();
    const int failed = status != 0 ? ScanFailure(status) : 0;
    int exit =
        stopper.SnapshotStatus() >= 0 ? SnapshotOutcome(o, stopper.SnapshotStatus(), stopper.SnapshotError(), 0) : 0;
    if (stopper.Signal() == SIGINT) {
        exit = kExitInterrupted;
    }
    return failed != 0 ? failed : exit;
}

int Normal(void* gateway, const Options& o, Stopper& stopper, Printer& printer) {
    stopper.BeginScan(gateway, 0, std::string());
    const int status = qr_try_start_normal(gateway);
    stopper.EndScan();
    if (stopper.Signal() == SIGINT) {
        return kExitInterrupted;
    }
    if (status != 0) {
        return ScanFailure(status);
    }
    const std::string format = CopyText(gateway, qr_copy_barcode_format);
    const bool noCode = format == "Format: Error!!!";
    int corners[8] = {};
    qr_copy_barcode_corners(gateway, corners);
    printer.Line(CopyText(gateway, qr_copy_barcode_data_utf8), format, noCode, corners);
    const int scanExit = noCode ? kExitNoCode : 0;
    if (o.snapshot.empty()) {
        return scanExit;
    }
    const int snapshot = qr_try_get_current_preview(gateway, o.snapshot.c_str());
    return SnapshotOutcome(o, snapshot, qr_last_error_utf8(), scanExit);
}

} // namespace

int ListCameras(void* gateway) {
    // The list may grow between the two calls; what the second writes is what counts.
    std::vector<qr_camera_info> cameras(static_cast<std::size_t>(std::max(qr_list_cameras(gateway, nullptr, 0), 0)));
    const int found = qr_list_cameras(gateway, cameras.data(), static_cast<int>(cameras.size()));
    cameras.resize(std::min(cameras.size(), static_cast<std::size_t>(std::max(found, 0))));
    for (const qr_camera_info& camera : cameras) {
        std::printf("%d\t%s\n", camera.index, Escaped(camera.name).c_str());
    }
    if (cameras.empty()) {
        std::fputs("vindrel-scan: no cameras found\n", stderr);
    }
    return 0;
}

int Scan(void* gateway, const Options& o, Stopper& stopper) {
    qr_set_capture_size(gateway, o.captureWidth, o.captureHeight, o.captureFps);
    const int opened = qr_gateway_try_init(gateway, o.timeout, false, o.preview, o.x, o.y, o.width, o.height, o.camera);
    if (opened == 1) {
        std::fprintf(stderr, "vindrel-scan: %s\n", qr_last_error_utf8());
        return kExitNoCamera;
    }
    if (opened != 0) {
        std::fprintf(stderr, "vindrel-scan: the scanner could not be set up: %s\n", qr_last_error_utf8());
        return kExitScanFailed;
    }
    ApplySettings(gateway, o);
    qr_set_formats(gateway, o.formats.c_str()); // checked with the options
    Printer printer(o.timestamps, o.json, o.quiet);
    return o.continuous ? Continuous(gateway, o, stopper, printer) : Normal(gateway, o, stopper, printer);
}

} // namespace scan
