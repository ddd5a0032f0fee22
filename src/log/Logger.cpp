#include "Logger.h"

#include "platform/Platform.h"

namespace vindrel {

Logger& Logger::Instance() {
    static Logger instance;
    return instance;
}

Logger::~Logger() {
    std::lock_guard<std::mutex> guard(lock);
    platform::CloseDescriptor(file);
    file = -1;
}

void Logger::Write(std::string message) {
    if (!enabled.load()) {
        return;
    }
    const std::string line = std::move(message);
    if (!enabled.load()) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    if (file < 0 || failed) {
        return;
    }
    // One write per line: the line goes out whole, and at once.
    const std::string whole = line + '\n';
    failed = !platform::AppendToFile(file, whole.data(), whole.size());
}

void Logger::SetEnabled(bool enable) {
    enabled.exchange(enable);
    if (enabled.load()) {
        std::lock_guard<std::mutex> guard(lock);
        // Opened afresh even when still open: since the last open the file may have been
        // removed or its folder named anew, and lines written to the old one are lost.
        OpenFile();
    }
}

void Logger::Close() {
    if (!enabled.load()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        platform::CloseDescriptor(file);
        file = -1;
    }
    enabled.exchange(false);
}

void Logger::OpenFile() {
    platform::CloseDescriptor(file);
    file = platform::OpenLogFile();
    failed = false;
}

} // namespace vindrel
