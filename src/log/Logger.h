// The process-wide diagnostic log: one text file, one line per message, each
// flushed at once. Off until switched on; lines are dropped while off.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace vindrel {

class Logger {
public:
    static Logger& Instance();

    // Writes the message and a line feed when logging is on; drops it otherwise.
    void Write(std::string message);
    // Stores the flag; switching on (re)opens the file at its place.
    void SetEnabled(bool enable);
    // When on: closes the file and switches off.
    void Close();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger() = default;
    ~Logger();
    // Creates the folders and (re)opens the file; the caller holds `lock`.
    void OpenFile();

    std::atomic<bool> enabled{false};
    std::mutex lock;
    int file = -1;       // the log file, opened by the platform so that links are refused
    bool failed = false; // a write failed: lines are dropped until the next open
};

} // namespace vindrel
