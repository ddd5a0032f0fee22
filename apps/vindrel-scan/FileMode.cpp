#include "FileMode.h"

#include "Output.h"

#include <vindrel/vindrel.h>

#include <cstdio>
#include <string>

namespace scan {
namespace {

void PrintCode(const qr_code* code, void* user) {
    static_cast<Printer*>(user)->Line(std::string(code->text, static_cast<std::size_t>(code->text_length)),
                                      code->format, false);
}

} // namespace

int ReadFiles(const Options& o) {
    Printer printer(false, false, false);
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

} // namespace scan
