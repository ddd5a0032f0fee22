// Finding, starting and ending one decode helper: where its program lies (or why none can
// run), its start with only what it may touch passed to it, its hello, and its end, reaped,
// with the first line it wrote to standard error passed on.
#pragma once

#include "WorkerChannel.h"
#include "platform/Platform.h"

#include <atomic>
#include <string>

namespace vindrel::worker {

// One helper program and whether its absence was written to standard error (once per
// process: every thread would say the same).
struct HelperProgram {
    const char* name;
    const char* override;
    std::string path; // empty: none found
    std::atomic<bool> absenceWritten{false};
};

// The helper of camera frames and the one that also decodes picture files.
HelperProgram& ScanProgram();
HelperProgram& PictureProgram();

// The host would rather lose a reading than have the reader run in its own process.
bool HelperRequired();

class WorkerProcess {
public:
    enum class Start {
        Running,
        NotRunnable, // no helper program can be run at all
        Fault,       // it could not be started, or did not say hello
        TooLate,     // its scan's timeout came before its hello: maybe only slow
        Interrupted, // given up by a stop
    };

    explicit WorkerProcess(HelperProgram& (*program)()) : findProgram(program) {}
    // Ends the helper, unless this is a forked copy of the host that started it.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Starts the helper and waits for its hello, passing it `copyMemory` (-1: none) and
    // the frame pool for reading only; `trouble` says why it failed.
    Start Launch(int copyMemory, const ReadingControl& control, std::string& trouble);
    // Ends the helper, whatever state it is in; says how it ended ("" when none ran).
    std::string End();
    // Ends it unless this is a forked copy of the host that started it.
    void EndIfOwned();
    // True when this process is a forked copy of the one that started the helper: what
    // was inherited is let go (it belongs to the parent).
    bool Adopt();

    // A helper program was found (it may still fail to run).
    bool HasProgram() const { return !findProgram().path.empty(); }
    bool Running() const { return child.id > 0; }
    long Id() const { return Running() ? child.id : 0; }
    bool NotRunnable() const { return notRunnable; }
    // Why no helper can be run, once known.
    const std::string& Absence() const { return absence; }
    // What the running helper was passed of the frame memories.
    bool SharesCopy() const { return sharesCopy; }
    bool SharesPool() const { return sharesPool; }
    WorkerChannel& Channel() { return channel; }

    // Kills the helper as something outside could, and returns once its end can be seen;
    // it is left unreaped.
    void KillForTesting();

private:
    // No helper can be run at all (`found`: the program that would not run): said once to
    // standard error, kept for the readings.
    void MarkNotRunnable(const std::string& found);

    HelperProgram& (*findProgram)();
    std::string absence;
    bool notRunnable = false;
    long owner = 0; // process that started the helper
    platform::ChildProcess child;
    WorkerChannel channel;
    bool sharesCopy = false;
    bool sharesPool = false;
};

} // namespace vindrel::worker
