// Captures what the process writes to its standard error stream (file descriptor 2).
#pragma once

#include <string>

namespace vtest {

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores the stream and returns everything captured.
    std::string Finish();
    // What has been captured so far; the capture goes on.
    std::string SoFar() const;

private:
    int savedFd = -1;
    std::string path;
    bool finished = false;
};

// How often `what` stands in `text`, occurrences not overlapping.
int Occurrences(const std::string& text, const std::string& what);

} // namespace vtest
