/*
 * Sends the library's log to a throwaway folder through an environment variable and reads the file
 * back. Reading is layered: texts are picked from parsed entries, which come from the raw lines.
 * The file is opened again on each call, so a result shows what had been written by then.
 */
#include "LogFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace vtest {

std::optional<LogEntry> ParseLogLine(const std::string& line) {
    // File and operation cannot contain blanks, while the last group takes whatever is left, even
    // nothing: "Thread:(12) a.cpp Open (34) x y" gives 12, a.cpp, Open, 34 and "x y".
    static const std::regex layout(R"(^Thread:\((\d+)\) (\S+) (\S+) \((\d+)\) ([\s\S]*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, layout)) {
        return std::nullopt;
    }
    LogEntry entry;
    entry.thread = std::stoul(match[1]);
    entry.file = match[2];
    entry.operation = match[3];
    entry.line = std::stoi(match[4]);
    entry.text = match[5];
    return entry;
}

LogFolder::LogFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vindrel-state-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    root = pattern;
    setenv("XDG_STATE_HOME", root.c_str(), 1);
}

LogFolder::~LogFolder() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::string LogFolder::LogPath() const {
    return root + "/Kestavel/Log/kestavel_logger.txt";
}

bool LogFolder::LogExists() const {
    return std::filesystem::exists(LogPath());
}

std::vector<std::string> LogFolder::Lines() const {
    std::vector<std::string> lines;
    std::ifstream file(LogPath());
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<LogEntry> LogFolder::Entries() const {
    std::vector<LogEntry> entries;
    for (const std::string& line : Lines()) {
        if (auto entry = ParseLogLine(line)) {
            entries.push_back(*entry);
        }
    }
    return entries;
}

std::vector<std::string> LogFolder::TextsOf(const std::string& operation) const {
    std::vector<std::string> texts;
    for (const LogEntry& entry : Entries()) {
        if (entry.operation == operation) {
            texts.push_back(entry.text);
        }
    }
    return texts;
}

} // namespace vtest
