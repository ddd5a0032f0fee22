#include "Logger.h"

#include "platform/Platform.h"

namespace vindrel {

Logger& Logger::Instance() {
    static Logger instance;
    return instance;
}

Logger::~Logger() {
    if (enabled.load()) {
        std::lock_guard<std::mutex> guard(lock);
        file.close();
    }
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
    file << line << '\n';
    file.flush();
}

void Logger::SetEnabled(bool enable) {
    enabled.exchange(enable);
    if (enabled.load()) {
        std::lock_guard<std::mutex> guard(lock);
        // Opening an open stream again would fail it and drop every later line.
        if (!file.is_open() || !file.good()) {
            OpenFile();
        }
    }
}

void Logger::Close() {
    if (!enabled.load()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        file.close();
    }
    enabled.exchange(false);
}

void Logger::OpenFile() {
    const std::string path = platform::PrepareLogFilePath();
    if (file.is_open()) {
        file.close();
    }
    file.clear();
    file.open(path, std::ios::out | std::ios::app | std::ios::ate);
    if (file.is_open()) {
        file.clear();
    }
}

} // namespace vindrel
