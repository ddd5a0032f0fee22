// Gives the library a fresh, empty state folder for its log, and reads the log back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vtest {

// One log line split into its pieces.
struct LogEntry {
    unsigned long thread = 0;
    std::string file;
    std::string operation;
    int line = 0;
    std::string text; // message text and values
};

// Splits "Thread:(<tid>) <file> <operation> (<line>) <text>"; nullopt for other lines.
std::optional<LogEntry> ParseLogLine(const std::string& line);

class LogFolder {
public:
    // Creates a temporary folder and points XDG_STATE_HOME at it.
    LogFolder();
    ~LogFolder();
    LogFolder(const LogFolder&) = delete;
    LogFolder& operator=(const LogFolder&) = delete;

    const std::string& StateFolder() const { return root; }
    std::string LogPath() const;
    bool LogExists() const;
    // Physical lines of the log file, without their line feeds.
    std::vector<std::string> Lines() const;
    // Parsed lines; lines without a header (continuations) are skipped.
    std::vector<LogEntry> Entries() const;
    // Texts of the entries whose operation is `operation`, in file order.
    std::vector<std::string> TextsOf(const std::string& operation) const;

private:
    std::string root;
};

} // namespace vtest
