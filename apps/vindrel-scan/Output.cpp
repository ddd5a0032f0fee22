#include "Output.h"

#include <cstdio>

namespace scan {
namespace {

// Tabs, line ends and backslashes as their escapes, other control bytes as \xHH or, in
// JSON, as \u00hh, where double quotes are escaped too.
std::string EscapedWith(const std::string& text, bool json) {
    std::string out;
    for (const char byte : text) {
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

} // namespace

std::string Escaped(const std::string& text) {
    return EscapedWith(text, false);
}

std::string JsonString(const std::string& text) {
    return "\"" + EscapedWith(text, true) + "\"";
}

void Printer::Line(const std::string& text, const std::string& format, bool noCode) {
    if (quiet_ && noCode) {
        return;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    if (json_) {
        std::printf("{\"text\": %s, \"format\": %s", JsonString(text).c_str(), JsonString(format).c_str());
        if (timestamps_) {
            std::printf(", \"seconds\": %.3f", elapsed.count());
        }
        std::printf("}\n");
    } else {
        if (timestamps_) {
            std::printf("%.3f\t", elapsed.count());
        }
        std::printf("%s\t%s\n", Escaped(text).c_str(), Escaped(format).c_str());
    }
    std::fflush(stdout);
}

} // namespace scan
