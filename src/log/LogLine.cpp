#include "LogLine.h"

#include "Logger.h"
#include "platform/Platform.h"

#include <locale>

namespace vindrel {

LogLine::LogLine(const char* sourcePath, const char* operation, int sourceLine) {
    // Numbers read the same whatever locale the host made global ("1000", not "1,000").
    stream.imbue(std::locale::classic());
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
