// Reads back what each step of a test added to the log file.
#pragma once

#include "LogFolder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vtest {

class LogCursor {
public:
    explicit LogCursor(const LogFolder& logFolder) : folder(logFolder) {}

    // Physical lines appended since the previous call; every one must carry a header.
    std::vector<std::string> TakeLines() {
        const std::vector<std::string> all = folder.Lines();
        std::vector<std::string> fresh;
        if (all.size() < seen) {
            ADD_FAILURE() << "log shrank from " << seen << " to " << all.size() << " lines";
        } else {
            fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        }
        seen = all.size();
        for (const std::string& line : fresh) {
            EXPECT_TRUE(ParseLogLine(line).has_value()) << "malformed line: " << line;
        }
        return fresh;
    }

    std::vector<LogEntry> TakeEntries() {
        std::vector<LogEntry> entries;
        for (const std::string& line : TakeLines()) {
            if (auto entry = ParseLogLine(line)) {
                entries.push_back(*entry);
            }
        }
        return entries;
    }

    // "<operation>|<text>" of each new line, handy for whole-sequence comparisons.
    std::vector<std::string> TakeOpsAndTexts() {
        std::vector<std::string> out;
        for (const LogEntry& entry : TakeEntries()) {
            out.push_back(entry.operation + "|" + entry.text);
        }
        return out;
    }

private:
    const LogFolder& folder;
    std::size_t seen = 0;
};

} // namespace vtest
