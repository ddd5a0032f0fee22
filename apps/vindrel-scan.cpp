// vindrel-scan: scans from a webcam through the library's C interface, as a host
// program would (only the functions that never throw), and prints every result or
// report as one line.
#include <vindrel/vindrel.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <getopt.h>
#include <time.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitNoCode = 1;
constexpr int kExitNoCamera = 2;
constexpr int kExitScanFailed = 3;
constexpr int kExitSnapshotFailed = 4;
constexpr int kExitInterrupted = 130; // 128 + SIGINT, as shells report it

// Defaults and exit statuses are spelled out here by hand, so a change to Options or to the kExit
// constants has to be made in this text as well.
const char* const kUsage = R"(Usage: vindrel-scan [options]
       vindrel-scan [-e] FILE...

Scans barcodes from a webcam and prints one line per result or report:
  TEXT<TAB>FORMAT
Tabs, line breaks, backslashes and other control characters in TEXT are written
as \t, \n, \\ and \xHH (a NUL as \x00, the rest of the text kept). A continuous
scan reports a scan without a code as an empty TEXT with FORMAT "Error!!!"; a
normal scan without a code prints "Data: Error!!!<TAB>Format: Error!!!". TEXT is
UTF-8 whatever the locale.

Options:
      --list-cameras      print the cameras there are, one INDEX<TAB>NAME line each
                          (NAME in UTF-8, escaped as TEXT is), and scan nothing
  -c, --camera N|PATH     camera index (default 0), or its device: /dev/video2 or
                          a link to it such as /dev/v4l/by-id/...
  -m, --mode MODE         "normal" (first code or timeout, the default) or "continuous"
      --continuous        same as --mode continuous
  -t, --timeout S         time limit of a normal scan in seconds (default 10)
  -i, --interval S        continuous scan: seconds before a code still in view, or
                          no code at all, is reported again (library default 5)
  -d, --duration S        continuous scan: stop after S seconds (fractions allowed);
                          0 or absent: run until SIGINT or SIGTERM (Windows: Ctrl+C)
  -p, --preview[=X,Y,W,H] show the preview window, optionally placed (default
                          100,100,640,480; -pX,Y,W,H); needs a display
      --no-preview        no preview window (the default)
      --mirror, --no-mirror
                          mirror the preview left-right or not (library default on)
      --size WxH          ask the camera for pictures of this size (default: the driver's)
      --fps N             ask the camera for this many pictures a second
  -e, --ean               EAN/UPC support: such codes are read only with their add-on
  -b, --brightness N      set the camera's brightness control to N
  -s, --snapshot PATH     save a picture as the preview shows it to PATH (the
                          extension chooses the format): after a normal scan, or
                          just before a continuous scan is stopped
  -l, --log               switch the library's diagnostic log on
      --timestamps        start each line with the seconds since the scan started
  -j, --json              one JSON object per line instead: {"text": ..., "format":
                          ...}, with "seconds" when --timestamps is given
  -q, --quiet             no lines for scans without a code
  -V, --version           print the program's and the library's version
  -h, --help              show this help

Exit status: 0 success, 1 normal scan found no code, 2 camera cannot be opened
or is gone, 3 the scan failed (e.g. preview without a display), 4 the snapshot
was not written, 64 bad usage, 130 ended by SIGINT.

With FILE arguments, reads every code in each picture file (PNG, JPEG, BMP, TIFF, ...)
instead of scanning, one TEXT<TAB>FORMAT line per code, files in the order given,
TEXT in UTF-8 whatever the locale. Exit status: 0 a code was found, 1 none, 2 a
file could not be read (missing, no picture, or the reading failed).
)";

// ParseOptions fills one of these, starting from the defaults below; the scan only reads it. Where
// a number alone could not tell "not given" from a real value, something else does: -1 for
// interval and mirror, and the flag setBrightness for brightness, which may be any whole number, 0
// included.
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
    std::vector<std::string> files;                          // read these picture files instead of scanning
    int captureWidth = 0, captureHeight = 0, captureFps = 0; // 0: the driver's
};

// Thrown by the parsing functions below; main prints the message and ends with status 64. It does
// not derive from std::exception, so a handler for that type would miss it.
struct UsageError {
    std::string message;
};

// Takes the whole text as a decimal number from -2147483647 to 2147483647, or throws. strtol stops
// at the first character that does not fit, so "12x" leaves end at the x and is refused. A number
// too large for a long sets errno, which is why errno is cleared first. Empty text needs its own
// test, as end is on a NUL there too.
int ParseInt(const std::string& text, const std::string& option) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < -2147483647L || value > 2147483647L) {
        throw UsageError{option + " needs a whole number, not \"" + text + "\""};
    }
    return static_cast<int>(value);
}

// An index, or a device path such as /dev/video2 or a link to it (/dev/v4l/by-id/...).
int ParseCamera(const std::string& text, const std::string& option) {
    // A leading slash is what makes a path: "2" goes to ParseInt, "/dev/video2" to the library,
    // which gives back an index or a negative number.
    if (text.empty() || text[0] != '/') {
        return ParseInt(text, option);
    }
    const int index = qr_camera_index_of(text.c_str());
    if (index < 0) {
        throw UsageError{option + ": \"" + text + "\" is no camera device"};
    }
    return index;
}

// WxH, both above 0.
void ParseSize(const std::string& text, Options& o) {
    const std::size_t x = text.find('x');
    const std::string message = "--size needs WIDTHxHEIGHT, not \"" + text + "\"";
    if (x == std::string::npos) {
        throw UsageError{message};
    }
    try {
        o.captureWidth = ParseInt(text.substr(0, x), "--size");
        o.captureHeight = ParseInt(text.substr(x + 1), "--size");
    } catch (const UsageError&) {
        throw UsageError{message};
    }
    // 0 has to be refused, since in Options it stands for the driver's own size.
    if (o.captureWidth < 1 || o.captureHeight < 1) {
        throw UsageError{message};
    }
}

// Accepts fractions such as 2.5. The test is written as !(value >= 0) so that it also refuses NaN,
// for which value >= 0 is false. The upper limit of 1e7 refuses infinity and keeps the Stopper's
// deadline within the clock's range.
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
        // The first three numbers must be followed by a comma and the fourth must not: "1,2,3"
        // fails at i = 2, where no comma is left, and "1,2,3,4,5" at i = 3, where there is one.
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

// Values of the options that have no one-letter form.
enum LongOnly : int {
    // 256 is above every one-byte letter code, so these values cannot collide with the letters in
    // ApplyOption's switch.
    kListCameras = 256,
    kContinuous,
    kNoPreview,
    kMirror,
    kNoMirror,
    kTimestamps,
    kSize,
    kFps,
};

// Leading ':' so that a missing value is told apart from an unknown option.
const char* const kShortOptions = ":c:m:t:i:d:p::eb:s:ljqVh";

// A long option with a one-letter form returns that letter, so both spellings reach the same case
// in ApplyOption. The value of --preview is optional and must be attached with '=': in "--preview
// 1,2,3,4" the numbers would count as a FILE. The row of zeros ends the table for getopt_long, so
// new rows go above it.
const option kLongOptions[] = {
    {"list-cameras", no_argument, nullptr, kListCameras},
    {"camera", required_argument, nullptr, 'c'},
    {"mode", required_argument, nullptr, 'm'},
    {"continuous", no_argument, nullptr, kContinuous},
    {"timeout", required_argument, nullptr, 't'},
    {"interval", required_argument, nullptr, 'i'},
    {"duration", required_argument, nullptr, 'd'},
    {"preview", optional_argument, nullptr, 'p'},
    {"no-preview", no_argument, nullptr, kNoPreview},
    {"mirror", no_argument, nullptr, kMirror},
    {"no-mirror", no_argument, nullptr, kNoMirror},
    {"size", required_argument, nullptr, kSize},
    {"fps", required_argument, nullptr, kFps},
    {"ean", no_argument, nullptr, 'e'},
    {"brightness", required_argument, nullptr, 'b'},
    {"snapshot", required_argument, nullptr, 's'},
    {"log", no_argument, nullptr, 'l'},
    {"timestamps", no_argument, nullptr, kTimestamps},
    {"json", no_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The option as the user wrote it, for messages: "--timeout" or "-t".
std::string OptionName(int value, int longIndex) {
    // getopt_long sets the index for long options only, and ParseOptions starts it at -1, which
    // therefore means a one-letter option here. An abbreviated long option comes out with its full
    // name.
    if (longIndex >= 0) {
        return std::string("--") + kLongOptions[longIndex].name;
    }
    return std::string("-") + static_cast<char>(value);
}

// Stores one option in o. Options are applied in the order given, so a later one overrides an
// earlier one: "--continuous -m normal" ends as a normal scan.
void ApplyOption(int value, const std::string& name, const char* argument, Options& o) {
    const std::string arg = argument != nullptr ? argument : "";
    switch (value) {
    case kListCameras:
        o.listCameras = true;
        break;
    case 'c':
        o.camera = ParseCamera(arg, name);
        break;
    case 'm':
        if (arg != "normal" && arg != "continuous") {
            throw UsageError{"--mode is \"normal\" or \"continuous\", not \"" + arg + "\""};
        }
        o.continuous = arg == "continuous";
        break;
    case kContinuous:
        o.continuous = true;
        break;
    case 't':
        o.timeout = ParseInt(arg, name);
        break;
    case 'i':
        o.interval = ParseInt(arg, name);
        break;
    case 'd':
        o.duration = ParseSeconds(arg, name);
        break;
    case 'p':
        o.preview = true;
        // Tests argument, not arg: a bare --preview keeps the placement, while "--preview=" with
        // nothing behind it goes to ParsePlacement and is refused.
        if (argument != nullptr) {
            ParsePlacement(arg, o);
        }
        break;
    case kNoPreview:
        o.preview = false;
        break;
    case kMirror:
    case kNoMirror:
        o.mirror = value == kMirror ? 1 : 0;
        break;
    case kSize:
        ParseSize(arg, o);
        break;
    case kFps:
        o.captureFps = ParseInt(arg, name);
        if (o.captureFps < 1) {
            throw UsageError{"--fps needs a number of pictures a second above 0"};
        }
        break;
    case 'e':
        o.ean = true;
        break;
    case 'b':
        o.brightness = ParseInt(arg, name);
        o.setBrightness = true;
        break;
    case 's':
        // In Options an empty snapshot means that none was asked for, so an empty path would be
        // ignored without a word.
        if (arg.empty()) {
            throw UsageError{"--snapshot needs a path"};
        }
        o.snapshot = arg;
        break;
    case 'l':
        o.log = true;
        break;
    case kTimestamps:
        o.timestamps = true;
        break;
    case 'j':
        o.json = true;
        break;
    case 'q':
        o.quiet = true;
        break;
    case 'V':
        o.version = true;
        break;
    case 'h':
        o.help = true;
        break;
    default:
        throw UsageError{"unknown option \"" + name + "\""};
    }
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    opterr = 0; // messages of our own, in our format
    for (;;) {
        int longIndex = -1;
        const int value = getopt_long(argc, argv, kShortOptions, kLongOptions, &longIndex);
        if (value == -1) {
            break;
        }
        const char* written = argv[optind - 1];
        if (value == ':') {
            throw UsageError{std::string(written) + " needs a value"};
        }
        if (value == '?') {
            if (std::strncmp(written, "--", 2) == 0) {
                // For a long option, optopt is 0 when the name is unknown, and the option's value
                // when a known one was given a value it does not take, as in "--ean=1". The name
                // is cut at the '=' so that the message shows only the option.
                const std::string name = std::string(written).substr(0, std::string(written).find('='));
                throw UsageError{optopt != 0 ? name + " takes no value" : "unknown option \"" + name + "\""};
            }
            throw UsageError{std::string("unknown option \"-") + static_cast<char>(optopt) + "\""};
        }
        ApplyOption(value, OptionName(value, longIndex), optarg, o);
        // Help wins over what follows: "--help --bogus" shows the help, while "--bogus --help" is
        // an error, as that is met first.
        if (o.help) {
            return o;
        }
    }
    // getopt_long moves the arguments that are not options behind the options, so from optind on
    // argv holds the files in their given order, even for "a.png -e b.png".
    o.files.assign(argv + optind, argv + argc);
    // Checked after the loop because --continuous may come after --duration.
    if (o.duration > 0 && !o.continuous) {
        throw UsageError{"--duration applies to continuous scans only"};
    }
    return o;
}

// Tabs, line ends and backslashes as their escapes, other control bytes as \xHH or, in
// JSON, as \u00hh, where double quotes are escaped too.
std::string EscapedWith(const std::string& text, bool json) {
    std::string out;
    for (const char byte : text) {
        // As a plain char, a UTF-8 byte above 0x7f could be negative and would pass for a control
        // character below; unsigned, it is copied unchanged.
        const unsigned char c = static_cast<unsigned char>(byte);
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
                if (json) {
                    std::snprintf(hex, sizeof hex, "\\u%04x", c);
                } else {
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                }
                out += hex;
            } else if (json && c == '"') {
                out += "\\\"";
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Keeps one result on one line whatever bytes the code holds.
std::string Escaped(const std::string& text) {
    return EscapedWith(text, false);
}

// A JSON string literal of UTF-8 text (the library's texts are valid UTF-8).
std::string JsonString(const std::string& text) {
    return "\"" + EscapedWith(text, true) + "\"";
}

// A result text copied whole, NULs included, in UTF-8.
std::string CopyText(void* gateway, int (*copy)(void*, char*, int)) {
    std::vector<char> buffer(256);
    for (;;) {
        // The answer is the length of the whole text, or negative on failure. At 300 the 256-byte
        // buffer is too small: it grows to 301 and the text is fetched again, until the length is
        // below the buffer's size. The string is then built from pointer and length, so that it
        // does not end at the first NUL.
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

// Writes the result lines of a scan or of picture files. Scan sets the fields before the scan
// starts; OnReport gets the object as its user pointer and finds the gateway in it. One line can
// take several printf calls, so the mutex keeps lines from different threads from mixing.
struct Printer {
    void* gateway = nullptr;
    bool timestamps = false;
    bool json = false;
    bool quiet = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::mutex mutex;

    void Line(const std::string& text, const std::string& format, bool noCode) {
        if (quiet && noCode) {
            return;
        }
        std::lock_guard<std::mutex> guard(mutex);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (json) {
            std::printf("{\"text\": %s, \"format\": %s", JsonString(text).c_str(), JsonString(format).c_str());
            if (timestamps) {
                std::printf(", \"seconds\": %.3f", elapsed.count());
            }
            std::printf("}\n");
        } else {
            if (timestamps) {
                std::printf("%.3f\t", elapsed.count());
            }
            std::printf("%s\t%s\n", Escaped(text).c_str(), Escaped(format).c_str());
        }
        // stdout is usually buffered when it is a pipe or a file; flushing lets a reader there see
        // each line at once.
        std::fflush(stdout);
    }
};

// -- Picture files

void PrintCode(const qr_code* code, void* user) {
    // text_length carries a text with NULs whole, and false marks the line as a real code, which
    // quiet does not hold back.
    static_cast<Printer*>(user)->Line(std::string(code->text, static_cast<std::size_t>(code->text_length)),
                                      code->format, false);
}

// Goes on to the next file after one that cannot be read, but remembers it, and that status
// outranks codes found elsewhere. One file with a code and one missing file give 2; two readable
// files with a code in just one give 0. The printer keeps its defaults, so the lines are plain
// text without times.
int ReadFiles(const Options& o) {
    Printer printer;
    bool anyCode = false;
    bool unreadable = false;
    for (const std::string& file : o.files) {
        const int found = qr_read_image_file(file.c_str(), o.ean, PrintCode, &printer);
        if (found < 0) {
            std::fprintf(stderr, "vindrel-scan: %s: %s\n", file.c_str(),
                         found == -1 ? "no picture can be read from it" : "reading failed");
            unreadable = true;
        }
        anyCode = anyCode || found > 0;
    }
    return unreadable ? kExitNoCamera : anyCode ? 0 : kExitNoCode;
}

void OnReport(char* text, char* format, void* user) {
    auto* printer = static_cast<Printer*>(user);
    // The gateway holds the report as its result during the call: copied from there the
    // text keeps a NUL and what follows it, where `text` stops at the first.
    const std::string whole = CopyText(printer->gateway, qr_copy_barcode_data_utf8);
    const std::string formatName = format != nullptr ? format : "";
    // Falls back to text when the copy is empty, which is also what CopyText returns on failure. A
    // report without a code is known by a format that begins with "Error!!!"; rfind with position
    // 0 tests just the start.
    printer->Line(whole.empty() && text != nullptr ? std::string(text) : whole, formatName,
                  formatName.rfind("Error!!!", 0) == 0);
}

#ifdef _WIN32
std::atomic<bool> gStopAsked{false};

// Runs on a thread of the system's own: the stopper thread sees the flag.
BOOL WINAPI OnConsoleControl(DWORD) {
    gStopAsked.store(true);
    // TRUE says that the event is dealt with; with FALSE, Ctrl+C would go on to the default
    // handler, which ends the process.
    return TRUE;
}

// Ctrl+C, Ctrl+Break and closing the console ask for a stop instead of ending the process.
void HoldStopSignals() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// SIGINT when a stop was asked for within the next 50 ms (as Ctrl+C is on Linux), else 0.
int StopSignalWithin50ms() {
    // Ten naps of 5 ms make up the 50 ms, with one more look at the flag after the last.
    for (int i = 0; i < 10; ++i) {
        if (gStopAsked.load()) {
            return SIGINT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return gStopAsked.load() ? SIGINT : 0;
}
#else
// One set for both the blocking and the waiting: a signal that is waited for but not blocked could
// end the process before sigtimedwait takes it.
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
    // New threads inherit the mask of the thread that starts them, which is why main calls this
    // before it creates the gateway. A blocked signal stays pending until sigtimedwait collects
    // it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// SIGINT or SIGTERM when it came within the next 50 ms, else 0.
int StopSignalWithin50ms() {
    const sigset_t signals = StopSignals();
    const timespec poll{0, 50L * 1000 * 1000};
    const int received = sigtimedwait(&signals, nullptr, &poll);
    return received > 0 ? received : 0;
}
#endif

// Waits for a stop signal, held back from the rest of the process, so the process
// never dies mid-scan: a stop always goes through qr_stop from this thread, as a
// host's UI thread would do it.
class Stopper {
public:
    // The gateway and the options are kept as a pointer and a reference, so both must outlive the
    // object. The waiting begins at once, inside the constructor.
    Stopper(void* gateway, const Options& options, bool stopAtDeadline)
        : gateway_(gateway), options_(options), stopAtDeadline_(stopAtDeadline), thread_([this] { Run(); }) {}
    ~Stopper() { Finish(); }
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;

    // Ends the waiting; what it did is final afterwards.
    void Finish() {
        // Run looks at this flag between waits of 50 ms, so the join is short unless Run is
        // already taking the snapshot or stopping the scan; then it lasts until that is done. A
        // second call finds no thread to join.
        done_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // The signal that ended the scan, 0 when none did.
    int Signal() const { return signal_.load(); }
    // The continuous scan's snapshot: -1 not taken, else qr_try_get_current_preview's status.
    int SnapshotStatus() const { return snapshotStatus_.load(); }
    // Gives out a plain string without a lock, so it may be read only after Finish has joined the
    // thread that writes it.
    const std::string& SnapshotError() const { return snapshotError_; }

private:
    // Waits in slices of about 50 ms until Finish, a signal or the deadline comes. After a signal
    // or the deadline it takes the snapshot, if one is due, and then stops the scan that Scan's
    // thread is waiting in.
    void Run() {
        using Clock = std::chrono::steady_clock;
        // The clock counts whole ticks, so the seconds are cast: 1.5 becomes 1,500,000,000 where a
        // tick is a nanosecond. Without a duration the deadline has passed at once, and only
        // stopAtDeadline_ keeps it from counting.
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(options_.duration));
        while (!done_.load()) {
            if (const int received = StopSignalWithin50ms(); received != 0) {
                signal_.store(received);
                break;
            }
            if (stopAtDeadline_ && Clock::now() >= deadline) {
                break;
            }
        }
        // Scan calls Finish once its scan call has returned, so there is no running scan left to
        // picture or to stop.
        if (done_.load()) {
            return;
        }
        if (options_.continuous && !options_.snapshot.empty()) {
            // The camera is released by qr_stop, so the picture is taken first. The error
            // text belongs to this thread, so it is read here.
            const int status = qr_try_get_current_preview(gateway_, options_.snapshot.c_str());
            snapshotError_ = qr_last_error_utf8();
            snapshotStatus_.store(status);
        }
        qr_stop(gateway_);
    }

    void* gateway_;
    const Options& options_;
    bool stopAtDeadline_;
    std::atomic<bool> done_{false};
    std::atomic<int> signal_{0};
    std::atomic<int> snapshotStatus_{-1};
    std::string snapshotError_; // written before snapshotStatus_, read after it
    // Must stay the last member: members are initialised in the order of declaration, and the
    // thread uses the ones above as soon as it starts.
    std::thread thread_;
};

int ListCameras(void* gateway) {
    // The list may grow between the two calls; what the second writes is what counts.
    std::vector<qr_camera_info> cameras(static_cast<std::size_t>(std::max(qr_list_cameras(gateway, nullptr, 0), 0)));
    const int found = qr_list_cameras(gateway, cameras.data(), static_cast<int>(cameras.size()));
    // Keeps only entries the second call filled. If 3 cameras were counted and 2 are found now,
    // the third entry is cut off; if 4 are found, the 3 there was room for are printed. A negative
    // answer counts as 0.
    cameras.resize(std::min(cameras.size(), static_cast<std::size_t>(std::max(found, 0))));
    for (const qr_camera_info& camera : cameras) {
        std::printf("%d\t%s\n", camera.index, Escaped(camera.name).c_str());
    }
    if (cameras.empty()) {
        std::fputs("vindrel-scan: no cameras found\n", stderr);
    }
    return 0;
}

// Exit status of a scan call's status (qr_try_start_*), with its message on stderr.
int ScanFailure(int status) {
    // The error text belongs to the calling thread, so this has to run on the thread that made the
    // failing call, right after it.
    std::fprintf(stderr, "vindrel-scan: %s\n", qr_last_error_utf8());
    return status == 1 ? kExitNoCamera : kExitScanFailed;
}

// Exit status after a snapshot's status; `error` is the text of the thread that took it.
int SnapshotOutcome(const Options& o, int status, const std::string& error, int scanExit) {
    // A written snapshot leaves the scan's own status as it is, for example 1 for no code; a
    // failed one replaces it with 4.
    if (status == 0) {
        std::fprintf(stderr, "vindrel-scan: snapshot written to %s\n", o.snapshot.c_str());
        return scanExit;
    }
    std::fprintf(stderr, "vindrel-scan: %s\n", error.c_str());
    return kExitSnapshotFailed;
}

// Sets up the gateway, runs one scan and turns its outcome into an exit status. The scan call
// holds this thread until the scan is over, so a Stopper watches for signals and the deadline on a
// thread of its own. Finish has to come before its findings are read.
int Scan(void* gateway, const Options& o) {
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
    printer.gateway = gateway;
    printer.timestamps = o.timestamps;
    printer.json = o.json;
    printer.quiet = o.quiet;
    if (o.continuous) {
        qr_set_continous_mode_callback_utf8(gateway, OnReport, &printer);
        // Started before the scan call, so a signal during start-up is noticed too. The duration
        // counts from here and includes the time the scan takes to start.
        Stopper stopper(gateway, o, o.duration > 0);
        const int status = qr_try_start_continous(gateway);
        const int failed = status != 0 ? ScanFailure(status) : 0;
        stopper.Finish();
        // The outcomes have ranks: a failed scan first, then SIGINT, then the snapshot's status. A
        // scan ended by SIGTERM or by its duration gives 0, unless a snapshot was asked for and
        // failed.
        int exit = stopper.SnapshotStatus() >= 0
                       ? SnapshotOutcome(o, stopper.SnapshotStatus(), stopper.SnapshotError(), 0)
                       : 0;
        if (stopper.Signal() == SIGINT) {
            exit = kExitInterrupted;
        }
        return failed != 0 ? failed : exit;
    }
    Stopper stopper(gateway, o, false);
    const int status = qr_try_start_normal(gateway);
    const int failed = status != 0 ? ScanFailure(status) : 0;
    stopper.Finish();
    // In a normal scan SIGINT ranks above a failure, and it returns before a result line is
    // printed.
    if (stopper.Signal() == SIGINT) {
        return kExitInterrupted;
    }
    if (failed != 0) {
        return failed;
    }
    const std::string format = CopyText(gateway, qr_copy_barcode_format);
    // A normal scan's format carries "Format: " in front, unlike the one OnReport gets, so the
    // comparison here is with the longer text.
    const bool noCode = format == "Format: Error!!!";
    printer.Line(CopyText(gateway, qr_copy_barcode_data_utf8), format, noCode);
    const int scanExit = noCode ? kExitNoCode : 0;
    if (o.snapshot.empty()) {
        return scanExit;
    }
    const int snapshot = qr_try_get_current_preview(gateway, o.snapshot.c_str());
    return SnapshotOutcome(o, snapshot, qr_last_error_utf8(), scanExit);
}

} // namespace

// When several things are asked for, help comes first, then files, the camera list, the version,
// and a scan if there is none of these. Files are read before the stop signals are held, so Ctrl+C
// ends that in the usual way.
int main(int argc, char** argv) {
    // No setlocale: texts are read as UTF-8 and written as they come, whatever the locale.
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vindrel-scan: %s (see --help)\n", e.message.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!options.files.empty()) {
        return ReadFiles(options);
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
    // May be null, so both prints put "?" in its place. The string is last used before qr_clear_db
    // is called; keep that order.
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

    const int status = Scan(gateway, options);
    // Scan's Stopper has joined its thread by now, so it no longer uses the gateway.
    qr_destroy_gateway(gateway);
    return status;
}
