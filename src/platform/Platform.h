// Everything that differs between operating systems, behind one small interface.
// Every descriptor made here is closed on exec (Windows: not inheritable), so none leaks
// into other programs. On Windows a "descriptor" is a kernel handle's value.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vindrel::platform {

// Creates the log folders (missing ones only, private to the user, failures ignored) and
// opens the log file for appending, refusing a symbolic link in the file's or a folder's
// place; the descriptor, or -1. In a privileged process the environment is not asked.
int OpenLogFile();

// Appends all bytes to a file, retrying after interruptions; false on any error.
bool AppendToFile(int file, const char* data, std::size_t size);

// The whole of a regular file of 1 to `largest` bytes, opened once (never blocking, as a
// FIFO or device in its place would) and checked through that one handle, so that the
// path cannot be swapped between check and read; read no further than `largest` + 1.
// False for anything else: missing, no regular file, empty, too large, unreadable.
bool ReadRegularFile(const std::filesystem::path& path, std::size_t largest, std::string& bytes);

// Writes one line (a line feed is added) to the process's standard error stream.
void WriteErrorLine(const std::string& line);

// The calling thread's identifier as the OS numbers it (Linux: gettid).
unsigned long CurrentThreadId();

// Right and bottom edge of the primary desktop in pixels; false when unknown.
bool DesktopSize(int& right, int& bottom);

// True when a window system can be reached, so that opening a window cannot abort.
bool DisplayReachable();

// Wide to multibyte text in the C runtime's current locale. Characters after a
// NUL are dropped; a character the locale cannot represent gives an empty text.
std::string WideToMultibyte(const std::wstring& wide);

// Wide text as UTF-8, whatever the locale. Characters after a NUL are dropped; a value
// that is no character becomes U+FFFD. Empty when memory is exhausted.
std::string WideToUtf8(const std::wstring& wide);

// Wide text as UTF-8, whatever the locale, NULs and what follows them included; a value
// that is no character becomes U+FFFD. Throws std::bad_alloc when memory is exhausted.
std::string WideToUtf8Whole(const std::wstring& wide);

// True when every value of the wide text is a character (where wchar_t is 16 bits, those
// beyond the first plane as surrogate pairs, and only as pairs).
bool HoldsOnlyCharacters(const std::wstring& wide);

// Folder of the binary that holds this library's code, with a trailing separator.
std::string LibraryFolder();

// A path a host passed, as the file system takes it: UTF-8, or (Windows) in the ANSI
// code page where it is not valid UTF-8, as hosts written before passed. Throws
// std::bad_alloc.
std::filesystem::path HostPath(const char* path);

// The same for a wide path, up to its first NUL (Windows: UTF-16, the system's own).
std::filesystem::path HostPath(const wchar_t* path);

// True for a path that names its place whatever the current folder (/..., C:\..., \\...).
bool IsAbsolutePath(const std::string& path);

// A program's file name as the system gives programs (Windows: with ".exe").
std::string ExecutableName(const std::string& stem);

// Linux: `symbol` of the shared object at `path`, loaded for the rest of the process;
// null, with the loader's reason in `reason`, when either cannot be had.
void* LoadedSymbol(const std::string& path, const char* symbol, std::string& reason);

// -- The host's GUI toolkit, as far as the preview window has to live with it

enum class WindowHome {
    OwnThread,     // no host toolkit: the library's display thread makes the windows
    CallingThread, // the caller is the host's GUI thread: window calls run right here
    HostGuiThread, // another thread is the host's GUI thread: window work is posted there
};

// Where window calls made for the calling thread belong. `ownThreadStarted`: the
// library's display thread already holds the window back-end, which stays there.
WindowHome FindWindowHome(bool ownThreadStarted);

// Has `job` run later on the host's GUI thread, from its event loop; never runs it here.
void PostToHostGui(void (*job)());

// Lets the host's GUI thread, which is the calling one, handle its pending events
// without waiting for more.
void ProcessHostGuiEvents();

// Lets the calling thread's own windows handle the messages waiting for them, without
// waiting for more, while it runs a scan (Windows: a thread that has windows, e.g. a
// host's GUI thread; messages for no window, the quit message among them, stay for the
// host's own loop). Nothing where a host's loop is served otherwise (Linux).
void ServeCallerMessages();

// -- Cameras

// A camera that captures video: the index that opens it and its driver's name (UTF-8).
struct CameraDevice {
    int index = 0;
    std::string name;
};

// Every camera that captures video, by ascending index; a device that vanishes or does
// not answer while the list is made is left out. Any thread.
std::vector<CameraDevice> ListCaptureCameras();

// Why the system will not let camera `index` be opened, in its own words (e.g.
// "/dev/video3: No such file or directory"); empty when it names no reason. Any thread.
std::string CameraOpenProblem(int index);

// The capture back-ends that may open a camera.
enum class CaptureBackend {
    V4l2,
    DirectShow,
    Automatic, // the capture library's own choice, which may try and print anything
};

// The back-ends to open camera `index` with, tried in order until one opens it (Linux:
// V4L2, then the automatic choice for a device node V4L2 will not serve; Windows:
// DirectShow alone, which makes the camera list). Empty when the system has no device
// for the index (Linux: no /dev/videoN), so nothing is tried and nothing printed. Any
// thread.
std::vector<CaptureBackend> CameraBackends(int index);

// The camera index a device path names: /dev/video2, or a link to it, gives 2; -1 otherwise.
int CameraIndexOfDevice(const std::string& path);

// -- Child processes, shared memory and sockets between them

// Anonymous shared memory of size 0 that can never shrink (Linux: sealed memfd), so a
// mapping of it cannot start faulting, and that can be opened again only for reading, by
// its owner; it may grow to `largest` bytes (Windows fixes that now, Linux ignores it).
// -1 on failure.
int CreateSharedMemory(const char* name, std::size_t largest);

// Sets the shared memory's size in bytes (Windows: at most its largest); false on failure.
bool ResizeSharedMemory(int memory, std::size_t size);

// The shared memory's size in bytes; 0 on failure.
std::size_t SharedMemorySize(int memory);

// Maps the first `size` bytes of the shared memory, shared; nullptr on failure.
void* MapSharedMemory(int memory, std::size_t size, bool writable);

// Undoes MapSharedMemory; nullptr is ignored.
void UnmapSharedMemory(void* address, std::size_t size);

// A second descriptor for the shared memory that only reads; -1 on failure, and where the
// system offers no way to reopen it so (never a writable duplicate).
int ReadOnlyDescriptor(int memory);

// Address space for the shared memory's later growth up to `size` bytes (at most its
// largest), inaccessible until MapSharedMemoryAt; nullptr on failure.
void* ReserveSharedMemory(int memory, std::size_t size);

// Makes `size` bytes of the shared memory from `offset` (a multiple of PageSize())
// readable and writable at `address`, inside its reservation; false on failure.
bool MapSharedMemoryAt(int memory, std::size_t offset, std::size_t size, void* address);

// Lets the system take back the memory behind a mapped range; what it then reads is
// unspecified until it is written again.
void DiscardSharedMemory(void* address, std::size_t size);

// Size of a memory page in bytes.
std::size_t PageSize();

// A connected pair of local stream sockets; false on failure.
bool CreateSocketPair(int& first, int& second);

// Writes all bytes, retrying after interruptions; never raises SIGPIPE. False when the
// peer is gone or on any other error.
bool SendAll(int socket, const void* data, std::size_t size);

// Reads exactly `size` bytes, retrying after interruptions; false on end of stream or error.
bool ReceiveAll(int socket, void* data, std::size_t size);

// True when the socket has data or its peer hung up within timeoutMs (0: right now).
bool WaitReadable(int socket, int timeoutMs);

// Waits until one of the descriptors can be read (data or hang-up), or written when
// `writing` names it, for at most timeoutMs; a signal may end the wait early. Returns a
// bit per ready descriptor (bit i for fds[i]), 0 when none is.
unsigned WaitForDescriptors(const int* fds, int count, int writing, int timeoutMs);

// Has reads and writes of the descriptor return at once rather than wait.
bool SetNonBlocking(int descriptor);

// Reads what has arrived, up to `size` bytes, never waiting: the count read; 0 at the end
// of the stream or on an error; -1 when nothing is there yet.
long ReadAvailable(int descriptor, void* data, std::size_t size);

// Writes what fits now, up to `size` bytes, never waiting and never raising SIGPIPE: the
// count written; 0 when the peer is gone or on an error; -1 when nothing fits yet.
// Windows: a write that does not fit waits a few milliseconds for room first.
long WriteAvailable(int socket, const void* data, std::size_t size);

// A pipe whose reading end (first) does not wait; false on failure.
bool CreatePipe(int& reading, int& writing);

// Closes a descriptor; negative ones are ignored.
void CloseDescriptor(int descriptor);

// A child process: its id, and where the kernel has them a descriptor that names this
// very process, so that it is never mistaken for another that later takes its id.
struct ChildProcess {
    long id = -1;
    int handle = -1;
    int job = -1; // Windows: the job that ends it, and any process it starts, with us
};

enum class SpawnResult {
    Started,
    NotRunnable, // the program cannot be executed at all (missing, no right, not a program)
    Failed,      // a passing shortage, e.g. of processes or memory
};

// Starts `program` (an absolute path, never searched for) with `arguments` after the
// program name and the current environment, in its own process group with no signal
// blocked. passedFds[i] is what PassedDescriptor(i) gives it, errorFd (unless -1) its
// standard error; its standard input and output lead nowhere, and nothing else of ours
// is passed. Windows: under a restricted, low-integrity token where the system allows
// one, in a job that allows it no further process and ends it when we end.
SpawnResult SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<int>& passedFds, int errorFd, ChildProcess& child);

// Sends the kill signal to the child unless it has been reaped already (by us, or by a
// host that reaps its children itself): never reaches a process that took over its id.
void KillChild(const ChildProcess& child);

// Waits until the child has ended, reaps it unless someone else did, and closes its
// handle; says how it ended, e.g. "signal 6". The child is then empty.
std::string ReapChild(ChildProcess& child);

// In a process SpawnProcess started: the descriptor passedFds[position] became; -1 when
// there is none.
int PassedDescriptor(int position);

// The calling process's id.
long CurrentProcessId();

// Has the calling process write no core file when it crashes, however the system
// collects them; false on failure.
bool ForbidCoreFiles();

// Has the calling process killed when its parent ends (Linux: when the parent's spawning
// thread ends); false when the parent, expectedParent, has already gone.
bool DieWithParent(long expectedParent);

// -- Confining a process that reads untrusted input

// In a process running as root, gives up root for good: no supplementary groups, then an
// unprivileged group and user (nobody's, else 65534). True when the process now runs without
// root, or never did. Undoes DieWithParent and ForbidCoreFiles: call those afterwards.
bool DropRoot();

enum class Confinement {
    Confined,    // only what reading pictures needs is left
    Unsupported, // the system cannot filter system calls: the process runs as it was
    Failed,
};

// Has the process never gain privileges again, and from now on allows it only the system
// calls that reading pictures in memory needs; any other fails (EPERM) or ends it (SIGSYS).
Confinement ConfineToPictureReading();

// Bounds the calling process's address space and its data (heap and private writable
// mappings) to the sizes given, never raising a lower bound; false on failure. Windows:
// the job SpawnProcess starts the process in bounds its memory.
bool LimitMemory(std::size_t addressSpace, std::size_t data);

// Has the allocator keep freed memory for reuse rather than hand it back to the OS, so a
// process repeating the same work does not fault its pages in afresh each time.
void KeepFreedMemory();

// An environment variable's value, or nullptr; always nullptr in a process running with
// raised privileges (setuid, file capabilities), which its caller's environment must not steer.
const char* EnvironmentSetting(const char* name);

// Folder of the running executable, with a trailing separator; empty when unknown.
std::string ExecutableFolder();

// True for an existing regular file the process may execute.
bool IsExecutableFile(const std::string& path);

} // namespace vindrel::platform
