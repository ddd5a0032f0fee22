// The helper process on Windows: started with only the handles meant for it, in a job
// that ends it with us and lets it start nothing, under a restricted low-integrity token
// where the system grants one.
#include "HandlesWindows.h"
#include "Platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vindrel::platform {
namespace {

// Tells the helper which handle values it was given, in order.
constexpr char kPassedHandles[] = "VINDREL_PASSED_HANDLES";
// The exit code of a helper we ended.
constexpr UINT kKilledCode = 0x4B11;

// Closes what it holds when it goes.
class Handles {
public:
    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        for (HANDLE handle : held) {
            CloseHandle(handle);
        }
    }
    HANDLE Keep(HANDLE handle) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            held.push_back(handle);
        }
        return handle;
    }
    const std::vector<HANDLE>& All() const { return held; }

private:
    std::vector<HANDLE> held;
};

// An inheritable copy of a handle, held by `copies`; nullptr on failure.
HANDLE InheritableCopy(int descriptor, Handles& copies) {
    HANDLE copy = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), ToHandle(descriptor), GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS) == FALSE) {
        return nullptr;
    }
    return copies.Keep(copy);
}

// Our own token without privileges, at low integrity: whatever the helper is made to do,
// it cannot write to the user's files or to anything of ours. Null where the system gives
// no such token.
HANDLE RestrictedToken() {
    HANDLE own = nullptr;
    if (OpenProcessToken(GetCurrentProcess(),
                         TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, &own) == FALSE) {
        return nullptr;
    }
    HANDLE restricted = nullptr;
    const BOOL made =
        CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr, &restricted);
    CloseHandle(own);
    if (made == FALSE) {
        return nullptr;
    }
    SID_IDENTIFIER_AUTHORITY labels = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID low = nullptr;
    bool lowered = false;
    if (AllocateAndInitializeSid(&labels, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0, &low) != FALSE) {
        TOKEN_MANDATORY_LABEL label{};
        label.Label.Attributes = SE_GROUP_INTEGRITY;
        label.Label.Sid = low;
        lowered =
            SetTokenInformation(restricted, TokenIntegrityLevel, &label, sizeof label + GetLengthSid(low)) != FALSE;
        FreeSid(low);
    }
    if (!lowered) {
        CloseHandle(restricted);
        return nullptr;
    }
    return restricted;
}

// A job that ends its process when the last handle to it closes (ours, at the latest
// when we end), lets it have no second process, and no say over the desktop.
HANDLE ConfiningJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                              JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    // Committed memory: far above what reading the largest picture taken needs.
    limits.ProcessMemoryLimit = SIZE_T{3} << 30;
    JOBOBJECT_BASIC_UI_RESTRICTIONS desktop{};
    desktop.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                                  JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                                  JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                                  JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
    if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) == FALSE) {
        CloseHandle(job);
        return nullptr;
    }
    SetInformationJobObject(job, JobObjectBasicUIRestrictions, &desktop, sizeof desktop);
    return job;
}

// Our environment with the list of passed handles set, as CreateProcessW takes it.
std::wstring EnvironmentWith(const std::wstring& passed) {
    std::wstring block;
    const std::wstring prefix = WideFromUtf8(kPassedHandles) + L"=";
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
            if (_wcsnicmp(entry, prefix.c_str(), prefix.size()) != 0) {
                block.append(entry).push_back(L'\0');
            }
        }
        FreeEnvironmentStringsW(strings);
    }
    block.append(prefix + passed).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// A command line whose arguments the helper's runtime splits back as they were.
std::wstring CommandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::wstring line = L"\"" + WideFromUtf8(program) + L"\"";
    for (const std::string& argument : arguments) {
        line += L" \"";
        std::size_t slashes = 0;
        for (const wchar_t character : WideFromUtf8(argument)) {
            if (character == L'\\') {
                ++slashes;
            } else {
                line.append(character == L'"' ? slashes * 2 + 1 : slashes, L'\\');
                slashes = 0;
            }
            line.push_back(character);
        }
        line.append(slashes, L'\\');
        line += L"\"";
    }
    return line;
}

std::string DescribeExit(DWORD code) {
    switch (code) {
    case kKilledCode:
        return "killed";
    // The loader could not load it, as a Linux loader's 127.
    case 0xC0000135: // a DLL not found
    case 0xC0000139: // an entry point not found
    case 0xC000007B: // not an image for this machine
        return "exit code 127";
    default:
        break;
    }
    if (code >= 0xC0000000) {
        char text[32];
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
        return text;
    }
    return "exit code " + std::to_string(code);
}

} // namespace

SpawnResult SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<int>& passedFds, int errorFd, ChildProcess& child) {
    Handles copies;
    std::wstring passed;
    for (const int descriptor : passedFds) {
        HANDLE copy = InheritableCopy(descriptor, copies);
        if (copy == nullptr) {
            return SpawnResult::Failed;
        }
        passed += (passed.empty() ? L"" : L",") + std::to_wstring(ToDescriptor(copy));
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE nowhere = copies.Keep(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             &inheritable, OPEN_EXISTING, 0, nullptr));
    HANDLE errors = errorFd >= 0 ? InheritableCopy(errorFd, copies) : nowhere;
    if (nowhere == INVALID_HANDLE_VALUE || errors == nullptr) {
        return SpawnResult::Failed;
    }

    // Only these handles are inherited, whatever else of the host's is inheritable.
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listMemory(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    std::vector<HANDLE> handed = copies.All();
    if (InitializeProcThreadAttributeList(list, 1, 0, &listSize) == FALSE) {
        return SpawnResult::Failed;
    }
    const bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed.data(),
                                                  handed.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nowhere;
    startup.StartupInfo.hStdOutput = nowhere;
    startup.StartupInfo.hStdError = errors;
    startup.lpAttributeList = listed ? list : nullptr;

    std::wstring command = CommandLine(program, arguments);
    std::wstring environment = EnvironmentWith(passed);
    const std::wstring path = WideFromUtf8(program);
    // Suspended until it is in its job, so that it never runs outside it. No console
    // either, not even a hidden one: its standard handles lead to files and pipes.
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS |
                        (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    PROCESS_INFORMATION started{};
    BOOL made = FALSE;
    if (HANDLE token = RestrictedToken()) {
        made = CreateProcessAsUserW(token, path.c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                                    environment.data(), nullptr, &startup.StartupInfo, &started);
        CloseHandle(token);
    }
    if (made == FALSE) {
        made = CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, flags, environment.data(), nullptr,
                              &startup.StartupInfo, &started);
    }
    const DWORD failure = made == FALSE ? GetLastError() : 0;
    if (listed) {
        DeleteProcThreadAttributeList(list);
    }
    if (made == FALSE) {
        switch (failure) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            return SpawnResult::NotRunnable;
        default:
            return SpawnResult::Failed;
        }
    }
    HANDLE job = ConfiningJob();
    if (job == nullptr || AssignProcessToJobObject(job, started.hProcess) == FALSE) {
        TerminateProcess(started.hProcess, kKilledCode);
        WaitForSingleObject(started.hProcess, INFINITE);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        if (job != nullptr) {
            CloseHandle(job);
        }
        return SpawnResult::Failed;
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    child.id = static_cast<long>(started.dwProcessId);
    child.handle = ToDescriptor(started.hProcess);
    child.job = ToDescriptor(job);
    return SpawnResult::Started;
}

void KillChild(const ChildProcess& child) {
    // The handle names this very process until it is closed, so no other is reached.
    if (child.job >= 0) {
        TerminateJobObject(ToHandle(child.job), kKilledCode);
    }
    if (child.handle >= 0) {
        TerminateProcess(ToHandle(child.handle), kKilledCode);
    }
}

std::string ReapChild(ChildProcess& child) {
    std::string how;
    if (child.handle >= 0) {
        HANDLE process = ToHandle(child.handle);
        WaitForSingleObject(process, INFINITE);
        DWORD code = 0;
        how = GetExitCodeProcess(process, &code) != FALSE ? DescribeExit(code) : "unknown end";
        CloseHandle(process);
    }
    if (child.job >= 0) {
        CloseHandle(ToHandle(child.job));
    }
    child = ChildProcess{};
    return how;
}

int PassedDescriptor(int position) {
    const char* list = std::getenv(kPassedHandles);
    if (list == nullptr || position < 0) {
        return -1;
    }
    for (int index = 0; *list != '\0'; ++index) {
        char* end = nullptr;
        const long value = std::strtol(list, &end, 10);
        if (end == list || value < 0) {
            return -1;
        }
        if (index == position) {
            return static_cast<int>(value);
        }
        list = *end == ',' ? end + 1 : end;
    }
    return -1;
}

bool ForbidCoreFiles() {
    // No crash dialog and no report: a picture that kills the reader ends it quietly.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    return true;
}

bool DieWithParent(long /*expectedParent*/) {
    // The job the library put it in ends it when the library's process ends.
    return true;
}

bool DropRoot() {
    // The token it was started with holds no privileges already.
    return true;
}

bool LimitMemory(std::size_t /*addressSpace*/, std::size_t /*data*/) {
    // The job it runs in bounds its memory.
    return true;
}

Confinement ConfineToPictureReading() {
    // Confined when started at low integrity; no code may be made executable from now on.
    using SetPolicy = BOOL(WINAPI*)(int, PVOID, SIZE_T);
    if (const auto setPolicy = reinterpret_cast<SetPolicy>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetProcessMitigationPolicy")))) {
        DWORD prohibitDynamicCode = 1;
        setPolicy(2 /* ProcessDynamicCodePolicy */, &prohibitDynamicCode, sizeof prohibitDynamicCode);
        DWORD disableExtensionPoints = 1;
        setPolicy(6 /* ProcessExtensionPointDisablePolicy */, &disableExtensionPoints, sizeof disableExtensionPoints);
    }
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) {
        return Confinement::Unsupported;
    }
    unsigned char buffer[128] = {};
    DWORD size = 0;
    const BOOL known = GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (known == FALSE) {
        return Confinement::Unsupported;
    }
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer);
    const DWORD level = *GetSidSubAuthority(label->Label.Sid, *GetSidSubAuthorityCount(label->Label.Sid) - 1);
    return level <= SECURITY_MANDATORY_LOW_RID ? Confinement::Confined : Confinement::Unsupported;
}

} // namespace vindrel::platform
