// vindrel-scan: scans from a webcam through the library's C interface, as a host
// program would, and prints every result or report as one line.
#include <vindrel/vindrel.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitNoCode = 1;
constexpr int kExitNoCamera = 2;
constexpr int kExitScanFailed = 3;

const char* const kUsage = R"(Usage: vindrel-scan [options]

Scans barcodes from a webcam and prints one line per result or report:
  TEXT<TAB>FORMAT
Tabs, line breaks, backslashes and other control characters in TEXT are written
as \t, \n, \\ and \xHH. A continuous scan reports a scan without a code as an
empty TEXT with FORMAT "Error!!!"; a normal scan without a code prints
"Data: Error!!!<TAB>Format: Error!!!". TEXT is in the current locale's encoding.

Options:
      --list-cameras      print the cameras there are, one INDEX<TAB>NAME line each
                          (NAME in UTF-8, escaped as TEXT is), and scan nothing
  -c, --camera N          camera index (default 0)
  -m, --mode MODE         "normal" (first code or timeout, the default) or "continuous"
      --continuous        same as --mode continuous
  -t, --timeout S         time limit of a normal scan in seconds (default 10)
  -i, --interval S        continuous scan: seconds before a code still in view, or
                          no code at all, is reported again (library default 5)
  -d, --duration S        continuous scan: stop after S seconds (fractions allowed);
                          0 or absent: run until SIGINT or SIGTERM (Windows: Ctrl+C)
  -p, --preview[=X,Y,W,H] show the preview window, optionally placed (default
                          100,100,640,480); needs a display
      --no-preview        no preview window (the default)
      --mirror, --no-mirror
                          mirror the preview left-right or not (library default on)
  -e, --ean               EAN/UPC support: such codes are read only with their add-on
  -b, --brightness N      set the camera's brightness control to N
  -s, --snapshot PATH     save a picture as the preview shows it to PATH (the
                          extension chooses the format): after a normal scan, or
                          just before a continuous scan is stopped
  -l, --log               switch the library's diagnostic log on
      --timestamps        start each line with the seconds since the scan started
  -h, --help              show this help

Exit status: 0 success, 1 normal scan found no code, 2 camera cannot be opened,
3 the scan failed (e.g. preview without a display), 64 bad usage.
)";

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
    bool listCameras = false;
};

struct UsageError {
    std::string message;
};

int ParseInt(const std::string& text, const std::string& option) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < -2147483647L || value > 2147483647L) {
        throw UsageError{option + " needs a whole number, not \"" + text + "\""};
    }
    return static_cast<int>(value);
}

double ParseSeconds(const std::string& text, const std::string& option) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= 0) || value > 1e7) {
        throw UsageError{option + " needs a number of seconds, not \"" + text + "\""};
    }
    return value;
}

void ParsePlacement(const std::string& text, Options& o) {
    int values[4];
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',', start);
        if ((i < 3) != (comma != std::string::npos)) {
            throw UsageError{"--preview placement must be X,Y,W,H, not \"" + text + "\""};
        }
        values[i] = ParseInt(text.substr(start, comma - start), "--preview");
        start = comma + 1;
    }
    o.x = values[0];
    o.y = values[1];
    o.width = values[2];
    o.height = values[3];
}

Options ParseOptions(int argc, char** argv, bool& help) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                hasValue = true;
            }
        }
        auto next = [&]() -> std::string {
            if (hasValue) {
                return value;
            }
            if (i + 1 >= argc) {
                throw UsageError{arg + " needs a value"};
            }
            return argv[++i];
        };
        auto noValue = [&] {
            if (hasValue) {
                throw UsageError{arg + " takes no value"};
            }
        };
        if (arg == "-h" || arg == "--help") {
            help = true;
            return o;
        } else if (arg == "--list-cameras") {
            noValue();
            o.listCameras = true;
        } else if (arg == "-c" || arg == "--camera") {
            o.camera = ParseInt(next(), arg);
        } else if (arg == "-m" || arg == "--mode") {
            const std::string mode = next();
            if (mode != "normal" && mode != "continuous") {
                throw UsageError{"--mode is \"normal\" or \"continuous\", not \"" + mode + "\""};
            }
            o.continuous = mode == "continuous";
        } else if (arg == "--continuous") {
            noValue();
            o.continuous = true;
        } else if (arg == "-t" || arg == "--timeout") {
            o.timeout = ParseInt(next(), arg);
        } else if (arg == "-i" || arg == "--interval") {
            o.interval = ParseInt(next(), arg);
        } else if (arg == "-d" || arg == "--duration") {
            o.duration = ParseSeconds(next(), arg);
        } else if (arg == "-p" || arg == "--preview") {
            o.preview = true;
            if (hasValue) {
                ParsePlacement(value, o);
            }
        } else if (arg == "--no-preview") {
            noValue();
            o.preview = false;
        } else if (arg == "--mirror" || arg == "--no-mirror") {
            noValue();
            o.mirror = arg == "--mirror" ? 1 : 0;
        } else if (arg == "-e" || arg == "--ean") {
            noValue();
            o.ean = true;
        } else if (arg == "-b" || arg == "--brightness") {
            o.brightness = ParseInt(next(), arg);
            o.setBrightness = true;
        } else if (arg == "-s" || arg == "--snapshot") {
            o.snapshot = next();
            if (o.snapshot.empty()) {
                throw UsageError{"--snapshot needs a path"};
            }
        } else if (arg == "-l" || arg == "--log") {
            noValue();
            o.log = true;
        } else if (arg == "--timestamps") {
            noValue();
            o.timestamps = true;
        } else {
            throw UsageError{"unknown option \"" + arg + "\""};
        }
    }
    if (o.duration > 0 && !o.continuous) {
        throw UsageError{"--duration applies to continuous scans only"};
    }
    return o;
}

// Keeps one result on one line whatever bytes the code holds.
std::string Escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

struct Printer {
    bool timestamps = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::mutex mutex;

    void Line(const char* text, const char* format) {
        std::lock_guard<std::mutex> guard(mutex);
        if (timestamps) {
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            std::printf("%.3f\t", elapsed.count());
        }
        std::printf("%s\t%s\n", Escaped(text).c_str(), Escaped(format).c_str());
        std::fflush(stdout);
    }
};

void OnReport(char* text, char* format, void* user) {
    static_cast<Printer*>(user)->Line(text ? text : "", format ? format : "");
}

#ifdef _WIN32
std::atomic<bool> gStopAsked{false};

// Runs on a thread of the system's own: the stopper thread sees the flag.
BOOL WINAPI OnConsoleControl(DWORD) {
    gStopAsked.store(true);
    return TRUE;
}

// Ctrl+C, Ctrl+Break and closing the console ask for a stop instead of ending the process.
void HoldStopSignals() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// True when a stop was asked for within the next 50 ms.
bool StopSignalWithin50ms() {
    for (int i = 0; i < 10; ++i) {
        if (gStopAsked.load()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return gStopAsked.load();
}
#else
sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Blocked before the library starts any thread, so only the stopper receives them.
void HoldStopSignals() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// True when SIGINT or SIGTERM came within the next 50 ms.
bool StopSignalWithin50ms() {
    const sigset_t signals = StopSignals();
    const timespec poll{0, 50L * 1000 * 1000};
    return sigtimedwait(&signals, nullptr, &poll) > 0;
}
#endif

// Waits for a stop signal, held back from the rest of the process, so the process
// never dies mid-scan: a stop always goes through qr_stop from this thread, as a
// host's UI thread would do it.
class Stopper {
public:
    Stopper(void* gateway, const Options& options, bool stopAtDeadline)
        : gateway_(gateway), options_(options), stopAtDeadline_(stopAtDeadline), thread_([this] { Run(); }) {}
    ~Stopper() {
        done_.store(true);
        thread_.join();
    }
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;

    bool Interrupted() const { return interrupted_.load(); }

private:
    void Run() {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(options_.duration));
        while (!done_.load()) {
            if (StopSignalWithin50ms()) {
                interrupted_.store(true);
                break;
            }
            if (stopAtDeadline_ && Clock::now() >= deadline) {
                break;
            }
        }
        if (done_.load()) {
            return;
        }
        if (options_.continuous && !options_.snapshot.empty()) {
            // The camera is released by qr_stop, so the picture is taken first.
            qr_get_current_preview(gateway_, options_.snapshot.c_str());
        }
        qr_stop(gateway_);
    }

    void* gateway_;
    const Options& options_;
    bool stopAtDeadline_;
    std::atomic<bool> done_{false};
    std::atomic<bool> interrupted_{false};
    std::thread thread_;
};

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

int Scan(void* gateway, const Options& o) {
    const int opened = qr_gateway_try_init(gateway, o.timeout, false, o.preview, o.x, o.y, o.width, o.height, o.camera);
    if (opened == 1) {
        std::fprintf(stderr, "vindrel-scan: camera %d cannot be opened\n", o.camera);
        return kExitNoCamera;
    }
    if (opened != 0) {
        std::fprintf(stderr, "vindrel-scan: the scanner could not be set up (%d)\n", opened);
        return kExitScanFailed;
    }
    if (!o.snapshot.empty()) {
        std::remove(o.snapshot.c_str()); // so that an old file is never taken for the new picture
    }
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

    Printer printer;
    printer.timestamps = o.timestamps;
    int status = 0;
    try {
        if (o.continuous) {
            qr_set_continous_mode_callback(gateway, OnReport, &printer);
            Stopper stopper(gateway, o, o.duration > 0);
            qr_start_continous(gateway);
        } else {
            {
                Stopper stopper(gateway, o, false);
                qr_start_normal(gateway);
            }
            char* text = qr_get_barcode_data(gateway);
            char* format = qr_get_barcode_format(gateway);
            printer.Line(text ? text : "", format ? format : "");
            if (format != nullptr && std::strcmp(format, "Format: Error!!!") == 0) {
                status = kExitNoCode;
            }
            qr_clear_db(gateway, 1);
            qr_clear_db(gateway, 2);
            if (!o.snapshot.empty()) {
                qr_get_current_preview(gateway, o.snapshot.c_str());
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vindrel-scan: scan failed: %s\n", e.what());
        return kExitScanFailed;
    } catch (...) {
        std::fprintf(stderr, "vindrel-scan: scan failed\n");
        return kExitScanFailed;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // Texts come multibyte in the current locale: without this, every non-ASCII text is empty.
    std::setlocale(LC_ALL, "");

    Options options;
    bool help = false;
    try {
        options = ParseOptions(argc, argv, help);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vindrel-scan: %s (see --help)\n", e.message.c_str());
        return kExitUsage;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    HoldStopSignals();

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
    std::fprintf(stderr, "vindrel-scan: %s, camera %d, %s scan\n", version ? version : "?", options.camera,
                 options.continuous ? "continuous" : "normal");
    qr_clear_db(gateway, 0);

    const int status = Scan(gateway, options);
    qr_destroy_gateway(gateway);
    if ((status == 0 || status == kExitNoCode) && !options.snapshot.empty()) {
        // The library reports nothing about the picture, so look for the file.
        if (std::FILE* written = std::fopen(options.snapshot.c_str(), "rb")) {
            std::fclose(written);
            std::fprintf(stderr, "vindrel-scan: snapshot written to %s\n", options.snapshot.c_str());
        } else {
            std::fprintf(stderr, "vindrel-scan: no snapshot written to %s\n", options.snapshot.c_str());
        }
    }
    return status;
}
