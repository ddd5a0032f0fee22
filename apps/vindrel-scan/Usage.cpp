/*
 * Holds the help text as one constant string, which main writes to standard output when help is
 * asked for, before it starts the Stopper or creates a gateway. A usage error prints only a
 * one-line message pointing to --help. Defaults and exit statuses are typed out in the text, so a
 * change to one of them in the code does not reach it and has to be repeated here by hand. The
 * include is needed although the text uses nothing from it: a const pointer at namespace scope
 * stays local to its file unless an extern declaration comes first, and main could not link to it.
 */
#include "Options.h"

namespace scan {

// A raw string, so backslashes stand as typed: \t in the text reaches the user as two characters,
// not as a tab. The first closing parenthesis directly followed by a double quote ends the
// literal, so that pair must not occur inside the text. main prints it with fputs, not as a printf
// format, so a percent sign needs no doubling, and the final line break has to be part of the
// text. The 130 in the status lists is 128 plus SIGINT's number 2, the sum Stopper exits with when
// the signal comes outside a scan.
const char* const kUsage = R"(Usage: vindrel-scan [options]
       vindrel-scan [-e] [-j] [--formats LIST] FILE...

Scans barcodes from a webcam and prints one line per result or report:
  TEXT<TAB>FORMAT
Tabs, line breaks, backslashes and other control characters in TEXT are written
as \t, \n, \\ and \xHH per byte (a NUL as \x00, the rest of the text kept). A continuous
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
      --formats LIST      look only for these formats, comma-separated names as
                          results give them (e.g. QRCode,EAN-13,DataMatrix)
  -b, --brightness N      set the camera's brightness control to N
  -s, --snapshot PATH     save a picture as the preview shows it to PATH (the
                          extension chooses the format): after a normal scan, or
                          just before a continuous scan is stopped
  -l, --log               switch the library's diagnostic log on
      --timestamps        start each line with the seconds since the scan started
  -j, --json              one JSON object per line instead: {"text": ..., "format":
                          ..., "corners": [...]}, the corners x,y of the top-left,
                          top-right, bottom-right, bottom-left corner (none for a
                          scan without a code); with "seconds" when --timestamps
                          is given; for picture files with "file"
  -q, --quiet             no lines for scans without a code
  -V, --version           print the program's and the library's version
  -h, --help              show this help

Exit status: 0 success, 1 normal scan found no code, 2 camera cannot be opened
or is gone, 3 the scan failed (e.g. preview without a display), 4 the snapshot
was not written, 64 bad usage, 130 ended by SIGINT (at any moment).

With FILE arguments, reads every code in each picture file (PNG, JPEG, BMP, TIFF, ...)
instead of scanning, files in the order given ("-" reads one from standard input),
one TEXT<TAB>FORMAT line per code, FILE<TAB>TEXT<TAB>FORMAT when more than one file is
given (FILE escaped as TEXT is). --timestamps and --quiet apply to scans only. A file
that cannot be opened is reported with the system's reason, one that opens but holds
no picture as "not a picture". Exit status: 0 a code was found, 1 none, 2 a file gave
no picture or its reading failed, 64 bad usage, 130 ended by SIGINT.
)";

} // namespace scan
