// What the command line asks for, parsed and checked before anything is opened.
#pragma once

#include <string>
#include <vector>

namespace scan {

constexpr int kExitUsage = 64;
constexpr int kExitNoCode = 1;
constexpr int kExitNoCamera = 2;
constexpr int kExitScanFailed = 3;
constexpr int kExitSnapshotFailed = 4;
constexpr int kExitInterrupted = 130; // 128 + SIGINT, as shells report it

struct Options {
    int camera = 0;
    bool continuous = false;
    int timeout = 10;
    int interval = -1; // -1: leave the library's default
    double duration = 0;
    bool preview = false;
    int x = 100, y = 100, width = 640, height = 480;
    int mirror = -1; // -1: leave the library's default
    bool ean = false;
    bool setBrightness = false;
    int brightness = 0;
    std::string snapshot;
    bool log = false;
    bool timestamps = false;
    bool json = false;
    bool quiet = false;
    bool listCameras = false;
    bool version = false;
    bool help = false;
    std::string formats;            // comma-separated names; empty: every format
    std::vector<std::string> files; // read these picture files ("-": standard input) instead of scanning
    int captureWidth = 0, captureHeight = 0, captureFps = 0; // 0: the driver's
};

struct UsageError {
    std::string message;
};

// Throws UsageError for anything the program cannot run with.
Options ParseOptions(int argc, char** argv);

// The --help text.
extern const char* const kUsage;

} // namespace scan
