/*
 * Points descriptor 2 at a temporary file and reads that file back, so output that bypasses stdio
 * is caught too.
 */
#include "StderrCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vtest {

StderrCapture::StderrCapture() {
    path = (std::filesystem::temp_directory_path() / "vindrel-stderr-XXXXXX").string();
    const int fd = mkstemp(path.data());
    // Text buffered before the switch must still reach the old stream.
    std::fflush(stderr);
    savedFd = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() {
    Finish();
}

std::string StderrCapture::Finish() {
    // The destructor calls this again after an explicit Finish; the flag keeps the saved
    // descriptor from being restored and closed twice.
    if (finished) {
        return {};
    }
    finished = true;
    std::fflush(stderr);
    dup2(savedFd, 2);
    close(savedFd);
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::filesystem::remove(path);
    return text.str();
}

std::string StderrCapture::SoFar() const {
    std::fflush(stderr);
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int Occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    // Continues behind each match, so "aa" counts once in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

} // namespace vtest
