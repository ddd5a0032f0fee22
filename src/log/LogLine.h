// Composes one log line: "Thread:(<tid>) <file> <operation> (<line>) " followed by
// what the site streams in, and hands it to the log when the statement ends.
#pragma once

#include <sstream>
#include <string>

namespace vindrel {

class LogLine {
public:
    LogLine(const char* sourcePath, const char* operation, int sourceLine);
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    template <typename T> LogLine& operator<<(const T& value) {
        stream << value;
        return *this;
    }

private:
    std::ostringstream stream;
};

// Base name of a compile-time source path.
constexpr const char* SourceBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

} // namespace vindrel

// `operation` is the qualified method name, e.g. "MediaGateway::Stop".
#define VINDREL_LOG(operation) ::vindrel::LogLine(__FILE__, operation, __LINE__)
