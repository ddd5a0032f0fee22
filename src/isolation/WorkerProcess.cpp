#include "WorkerProcess.h"

#include "SharedFramePool.h"
#include "WorkerProtocol.h"
#include "log/LogLine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#ifndef VINDREL_HELPER_DIR
#define VINDREL_HELPER_DIR ""
#endif

namespace vindrel::worker {
namespace {

constexpr const char* kProgramName = "vindrel-decode-worker";
// Tests point this at a chosen helper; an absolute path only, never searched for, and
// ignored in a host running with raised privileges.
constexpr const char* kProgramOverride = "VINDREL_DECODE_WORKER";
// The helper that also decodes picture files, found the same way.
constexpr const char* kPictureProgramName = "vindrel-picture-worker";
constexpr const char* kPictureProgramOverride = "VINDREL_PICTURE_WORKER";
constexpr const char* kRequireHelper = "VINDREL_REQUIRE_HELPER";
// A helper loads within milliseconds; this is for a loaded machine or a sanitizer build.
constexpr std::chrono::milliseconds kHelloLimit{10000};
// A loader that cannot load the helper ends with this code.
constexpr const char* kLoaderFailure = "exit code 127";

// Said once per process: every helper would say the same.
std::atomic<bool> unconfinedLogged{false};

// Where the helper program may lie, in order: beside the library, then in the folder
// fixed when the library was built. When the library's code is linked into a program,
// "the library" is that program.
std::vector<std::string> ProgramFolders() {
    std::vector<std::string> folders;
    for (std::string folder :
         {platform::LibraryFolder(), platform::ExecutableFolder(), std::string(VINDREL_HELPER_DIR) + "/"}) {
        if (platform::IsAbsolutePath(folder) && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    return folders;
}

// The one place that decides where the helper program lies.
std::string FindProgram(const char* programName, const char* programOverride) {
    if (const char* chosen = platform::EnvironmentSetting(programOverride); chosen != nullptr && *chosen != '\0') {
        const std::string path = chosen;
        return platform::IsAbsolutePath(path) && platform::IsExecutableFile(path) ? path : std::string();
    }
    const std::string file = platform::ExecutableName(programName);
    for (const std::string& folder : ProgramFolders()) {
        if (platform::IsExecutableFile(folder + file)) {
            return folder + file;
        }
    }
    return {};
}

// Why no helper runs, naming what was looked for (`found`: the program that would not run).
std::string HelperAbsence(const char* programName, const char* programOverride, const std::string& found) {
    std::string why;
    if (!found.empty()) {
        why = "Decode helper " + found + " cannot be run";
    } else if (const char* chosen = platform::EnvironmentSetting(programOverride);
               chosen != nullptr && *chosen != '\0') {
        why = std::string("Decode helper ") + programOverride + "=" + chosen + " is no program that can be run";
    } else {
        why = "Decode helper " + platform::ExecutableName(programName) + " not found in";
        const char* separator = " ";
        for (const std::string& folder : ProgramFolders()) {
            why += separator + folder;
            separator = ", ";
        }
    }
    return why + (HelperRequired() ? ": readings fail, as VINDREL_REQUIRE_HELPER=1 asks"
                                   : ": readings run unprotected in this process");
}

} // namespace

HelperProgram& ScanProgram() {
    static HelperProgram program{kProgramName, kProgramOverride, FindProgram(kProgramName, kProgramOverride)};
    return program;
}

HelperProgram& PictureProgram() {
    static HelperProgram program{kPictureProgramName, kPictureProgramOverride,
                                 FindProgram(kPictureProgramName, kPictureProgramOverride)};
    return program;
}

bool HelperRequired() {
    const char* setting = platform::EnvironmentSetting(kRequireHelper);
    return setting != nullptr && std::strcmp(setting, "1") == 0;
}

WorkerProcess::~WorkerProcess() {
    EndIfOwned();
}

void WorkerProcess::EndIfOwned() {
    if (owner == platform::CurrentProcessId()) {
        End();
    }
}

bool WorkerProcess::Adopt() {
    const long self = platform::CurrentProcessId();
    if (owner == self) {
        return false;
    }
    channel.Forget();
    platform::CloseDescriptor(child.handle);
    child = platform::ChildProcess{};
    owner = self;
    return true;
}

void WorkerProcess::MarkNotRunnable(const std::string& found) {
    notRunnable = true;
    HelperProgram& program = findProgram();
    absence = HelperAbsence(program.name, program.override, found);
    if (!program.absenceWritten.exchange(true)) {
        platform::WriteErrorLine(absence);
    }
}

WorkerProcess::Start WorkerProcess::Launch(int copyMemory, const ReadingControl& control, std::string& trouble) {
    if (findProgram().path.empty()) {
        MarkNotRunnable({});
        return Start::NotRunnable;
    }
    int mine = -1;
    int theirs = -1;
    int errors = -1;
    int errorsWriting = -1;
    if (!platform::CreateSocketPair(mine, theirs)) {
        trouble = "Decode worker could not be started";
        return Start::Fault;
    }
    if (!platform::CreatePipe(errors, errorsWriting)) {
        platform::CloseDescriptor(mine);
        platform::CloseDescriptor(theirs);
        trouble = "Decode worker could not be started";
        return Start::Fault;
    }
    // The helper only reads pictures, so it gets descriptors that cannot write them, or
    // none: then the pixels travel in the requests.
    const int copyForReading = copyMemory >= 0 ? platform::ReadOnlyDescriptor(copyMemory) : -1;
    const int poolForReading = copyForReading >= 0 ? SharedFrameMemoryForReading() : -1;
    std::vector<int> passed = {theirs};
    if (copyForReading >= 0) {
        passed.push_back(copyForReading);
    }
    if (poolForReading >= 0) {
        passed.push_back(poolForReading);
    }
    const platform::SpawnResult spawned = platform::SpawnProcess(
        findProgram().path, {std::to_string(platform::CurrentProcessId())}, passed, errorsWriting, child);
    platform::CloseDescriptor(theirs);
    platform::CloseDescriptor(errorsWriting);
    platform::CloseDescriptor(copyForReading);
    platform::CloseDescriptor(poolForReading);
    if (spawned != platform::SpawnResult::Started) {
        platform::CloseDescriptor(mine);
        platform::CloseDescriptor(errors);
        if (spawned == platform::SpawnResult::NotRunnable) {
            MarkNotRunnable(findProgram().path);
            return Start::NotRunnable;
        }
        trouble = "Decode worker could not be started";
        return Start::Fault;
    }
    channel.Open(mine, errors);
    sharesCopy = copyForReading >= 0;
    sharesPool = poolForReading >= 0;
    // It says hello once it is set up, so a helper that cannot run is found out here
    // rather than taken for a crash on the first frame.
    std::string hello;
    const Clock::time_point began = Clock::now();
    const Wait wait = channel.Receive(hello, kLongestReply, Exchange{began, began + kHelloLimit, control});
    bool confined = false;
    if (wait == Wait::Done && DecodeHello(hello, confined)) {
        if (!confined && !unconfinedLogged.exchange(true)) {
            VINDREL_LOG("DecodeWorker::Start") << "Decode worker runs unconfined: the system has no system-call filter";
        }
        return Start::Running;
    }
    // Given up by a stop: not faulty, and nothing the host is to hear of.
    if (GivenUpForStop(wait, control)) {
        End();
        return Start::Interrupted;
    }
    if (wait == Wait::Hurried) {
        // Past its scan's timeout: maybe only slow, so no fault, but no reading either.
        End();
        trouble = "Decode worker did not start (no hello by its scan's timeout)";
        return Start::TooLate;
    }
    const std::string end = End();
    if (end == kLoaderFailure) {
        // The system cannot load it: as good as missing.
        MarkNotRunnable(findProgram().path);
        return Start::NotRunnable;
    }
    trouble = "Decode worker did not start (" + (end.empty() ? std::string("no hello") : end) + ")";
    return Start::Fault;
}

std::string WorkerProcess::End() {
    if (!Running()) {
        return {};
    }
    channel.CloseSocket();
    platform::KillChild(child);
    std::string end = platform::ReapChild(child);
    if (const std::string line = channel.CloseErrors(); !line.empty()) {
        platform::WriteErrorLine(line);
    }
    return end;
}

void WorkerProcess::KillForTesting() {
    if (Running()) {
        platform::KillChild(child);
        channel.Readable(static_cast<int>(kHelloLimit.count()));
    }
}

} // namespace vindrel::worker
