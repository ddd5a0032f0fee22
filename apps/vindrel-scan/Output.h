// Results on stdout, one line each, plain or JSON, whatever bytes they hold.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace scan {

// Tabs, line ends and backslashes as their escapes, other control bytes as \xHH, so
// one result stays on one line and no byte reaches the terminal as a command.
std::string Escaped(const std::string& text);

// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text);

class Printer {
public:
    Printer(bool timestamps, bool json, bool quiet) : timestamps_(timestamps), json_(json), quiet_(quiet) {}

    // One result, or a scan without a code (left out under --quiet), with the code's
    // corners as qr_code has them (in JSON; none for a scan without a code). Any thread.
    void Line(const std::string& text, const std::string& format, bool noCode, const int (&corners)[8]);
    // One code of a picture file: its file first in plain lines when `withFile`, always in
    // JSON, with the corners as qr_code has them.
    void PictureCode(const std::string& file, bool withFile, const std::string& text, const std::string& format,
                     const int (&corners)[8]);

private:
    bool timestamps_;
    bool json_;
    bool quiet_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
};

} // namespace scan
