#include "LogLine.h"

#include "Logger.h"
#include "platform/Platform.h"

namespace vindrel {

LogLine::LogLine(const char* sourcePath, const char* operation, int sourceLine) {
    stream << "Thread:(" << platform::CurrentThreadId() << ") " << SourceBaseName(sourcePath) << ' ' << operation
           << " (" << sourceLine << ") ";
}

LogLine::~LogLine() {
    try {
        Logger::Instance().Write(stream.str());
    } catch (...) {
        // A line that cannot be composed or written is lost; the caller goes on.
    }
}

} // namespace vindrel
