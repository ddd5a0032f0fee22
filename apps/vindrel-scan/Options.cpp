/*
 * Turns the command line into an Options or throws UsageError with the message for the user.
 * ParseOptions runs getopt_long over the two option tables and gives each option to ApplyOption,
 * which parses its value and stores it; a later option overrides an earlier one. Rules that join
 * several options are checked after the loop, since the options may come in any order. getopt_long
 * keeps its place in globals, so a second call would not start afresh.
 */
#include "Options.h"

#include <vindrel/vindrel.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <getopt.h>

namespace scan {
namespace {

// Takes the whole text as a decimal number from -2147483647 to 2147483647. "12a" fails because
// strtol stops at the "a"; an empty text needs its own test, since there the stop is already at
// the end.
int ParseInt(const std::string& text, const std::string& option) {
    char* end = nullptr;
    // strtol sets errno but never clears it. Where long has 32 bits, a number too large comes back
    // as 2147483647, which passes the range test, so only errno shows the overflow.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < -2147483647L || value > 2147483647L) {
        throw UsageError{option + " needs a whole number, not \"" + text + "\""};
    }
    return static_cast<int>(value);
}

// An index, or a device path such as /dev/video2 or a link to it (/dev/v4l/by-id/...).
int ParseCamera(const std::string& text, const std::string& option) {
    // Anything that does not start with "/" must be an index, so "video2" is refused as no whole
    // number.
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
    // ParseInt's error would speak of one number only; it is replaced by the message that shows
    // the whole form. "640x480x2" ends here too, as the split is at the first "x" and "480x2" is
    // no number.
    try {
        o.captureWidth = ParseInt(text.substr(0, x), "--size");
        o.captureHeight = ParseInt(text.substr(x + 1), "--size");
    } catch (const UsageError&) {
        throw UsageError{message};
    }
    if (o.captureWidth < 1 || o.captureHeight < 1) {
        throw UsageError{message};
    }
}

double ParseSeconds(const std::string& text, const std::string& option) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Written as !(value >= 0) because strtod also accepts "nan", for which each comparison is
    // false. The upper limit refuses "inf" as well.
    if (text.empty() || *end != '\0' || !(value >= 0) || value > 1e7) {
        throw UsageError{option + " needs a number of seconds, not \"" + text + "\""};
    }
    return value;
}

// Splits X,Y,W,H and stores the four numbers only once all of them have parsed.
void ParsePlacement(const std::string& text, Options& o) {
    int values[4];
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',', start);
        // The first three numbers must be followed by a comma and the fourth must not: "0,0,640"
        // fails at i = 2, "0,0,640,480,1" at i = 3.
        if ((i < 3) != (comma != std::string::npos)) {
            throw UsageError{"--preview placement must be X,Y,W,H, not \"" + text + "\""};
        }
        // For the last number comma is npos, so the count is larger than what is left and substr
        // takes the rest. The start computed next wraps to 0 but is not used again.
        values[i] = ParseInt(text.substr(start, comma - start), "--preview");
        start = comma + 1;
    }
    o.x = values[0];
    o.y = values[1];
    o.width = values[2];
    o.height = values[3];
}

// Names as the library knows them, asked of a gateway of its own (it opens nothing).
void CheckFormats(const std::string& names) {
    void* gateway = qr_create_gateway();
    const int status = qr_set_formats(gateway, names.c_str());
    // Destroyed before the throw, which would otherwise leak it. Without a gateway the names pass
    // unchecked here.
    qr_destroy_gateway(gateway);
    if (gateway != nullptr && status != 0) {
        throw UsageError{"--formats: \"" + names +
                         "\" names a format there is not (names as results give them: "
                         "QRCode,EAN-13,DataMatrix)"};
    }
}

// Values of the options that have no one-letter form.
enum LongOnly : int {
    // Starts above every one-byte character, so no value can be taken for an option letter or for
    // the '?' and ':' that getopt_long returns.
    kListCameras = 256,
    kContinuous,
    kNoPreview,
    kMirror,
    kNoMirror,
    kTimestamps,
    kSize,
    kFps,
    kFormats,
};

// Leading ':' so that a missing value is told apart from an unknown option.
const char* const kShortOptions = ":c:m:t:i:d:p::eb:s:ljqVh";

// Options with a short form return its letter, so ApplyOption needs one case for both. The value
// of --preview is optional and must be attached, as in --preview=0,0,640,480 or -p0,0,640,480; as
// a separate word it would be taken for a picture file. getopt_long finds the end by the row of
// zeros.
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
    {"formats", required_argument, nullptr, kFormats},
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
    if (longIndex >= 0) {
        return std::string("--") + kLongOptions[longIndex].name;
    }
    return std::string("-") + static_cast<char>(value);
}

// Stores one option. `argument` is null for an option given without a value, while `arg` is then
// empty; only --preview needs to tell the two apart.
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
        // A bare --preview keeps the placement already in `o`. "--preview=" has an empty but
        // present value and is refused by ParsePlacement.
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
    case kFormats:
        // Checked first, so a name the library does not know stops the program before a camera is
        // opened.
        CheckFormats(arg);
        o.formats = arg;
        break;
    case 'e':
        o.ean = true;
        break;
    case 'b':
        o.brightness = ParseInt(arg, name);
        o.setBrightness = true;
        break;
    case 's':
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

} // namespace

Options ParseOptions(int argc, char** argv) {
    Options o;
    opterr = 0; // messages of our own, in our format
    for (;;) {
        // Reset each time round, because getopt_long sets it for long options only; a value left
        // over would make OptionName report a short option under the long name before it.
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
                const std::string name = std::string(written).substr(0, std::string(written).find('='));
                // For a long option optopt is 0 when the name is unknown, and the option's value
                // when it was given an argument it does not take: "--json=1" becomes "--json takes
                // no value".
                throw UsageError{optopt != 0 ? name + " takes no value" : "unknown option \"" + name + "\""};
            }
            throw UsageError{std::string("unknown option \"-") + static_cast<char>(optopt) + "\""};
        }
        ApplyOption(value, OptionName(value, longIndex), optarg, o);
        // Help wins at once: what follows is not parsed and the combined checks below are skipped.
        if (o.help) {
            return o;
        }
    }
    // GNU getopt_long moves the words that are no options to the end, so they start at optind. A
    // lone "-" is one of them.
    o.files.assign(argv + optind, argv + argc);
    // Can only be decided here, as --continuous may follow --duration. A duration of 0 is the
    // default and passes in either mode.
    if (o.duration > 0 && !o.continuous) {
        throw UsageError{"--duration applies to continuous scans only"};
    }
    if (!o.files.empty() && (o.timestamps || o.quiet)) {
        throw UsageError{std::string(o.timestamps ? "--timestamps" : "--quiet") +
                         " applies to scans only, not to picture files"};
    }
    return o;
}

} // namespace scan
