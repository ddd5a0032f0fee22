// What the preview window costs a continuous scan: frames per second with the preview on
// and off, the camera paced at 30 fps and unpaced, pictures without a code (the costliest
// decode); the pictures the window really shows per second, counted by the X server
// (DAMAGE events on the window), whichever way the library hands pictures to the window;
// and the CPU the scan takes per second. Runs on an X server of its own.
#include "BenchSupport.h"
#include "XWindow.h"

#include <vindrel/vindrel.h>

#include <virtual_webcam.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One frame per second below what the paced camera offers.
constexpr double kPacedGoalFps = 29.0;
constexpr double kUnpacedGoalCost = 0.10;
constexpr std::chrono::microseconds kCameraPeriod30Fps{33333};

// ------------------------------------------------------------ the X server

// Xvfb 1920x1080 on a free display, ended with this object (or with this process).
class PrivateXServer {
public:
    // Starts Xvfb as a child that picks a free display itself and writes its number and a newline
    // into a pipe. The constructor returns only once a number has arrived, and throws when none
    // comes.
    PrivateXServer() {
        int ready[2];
        if (pipe(ready) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Covers the case where this process is killed and the destructor does not run. The
            // setting survives the exec.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(ready[0]);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-noreset", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            // Reached only when Xvfb cannot be run. _exit leaves alone the stdio buffers and exit
            // handlers copied from the parent; the pipe closing tells the parent.
            _exit(127);
        }
        // The parent's own write end has to go, or read would not see end of file after a failed
        // child and the wait would last the full 20 seconds.
        close(ready[1]);
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        char c = 0;
        // Waits at most 20 seconds for each byte. "99" and a newline give the display ":99"; end
        // of file at once leaves the number empty.
        while (poll(&wait, 1, 20000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(ready[0]);
        if (pid_ < 0 || number.empty()) {
            throw std::runtime_error("Xvfb did not start (is it installed?)");
        }
        display_ = ":" + number;
        // Displays opened by default name from here on are on this server, among them the one in
        // WindowPaints.
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~PrivateXServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& Name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Counts the times the window's content changes on the X server: one per picture drawn,
// since the damage is taken away after each.
class WindowPaints {
public:
    // Opens a connection of its own. Once the thread has started, only Count uses it until the
    // join, so it needs no locking.
    explicit WindowPaints(unsigned long window) : display_(XOpenDisplay(nullptr)) {
        int error = 0;
        if (display_ == nullptr || !XDamageQueryExtension(display_, &eventBase_, &error)) {
            throw std::runtime_error("no DAMAGE extension on the X server");
        }
        // An event comes only when the damaged region goes from empty to non-empty, which is why
        // Count has to empty it each time.
        damage_ = XDamageCreate(display_, window, XDamageReportNonEmpty);
        XFlush(display_);
        thread_ = std::thread([this] { Count(); });
    }
    ~WindowPaints() {
        // The order matters: the flag ends Count within about 10 ms, the join makes sure that it
        // no longer uses the display, and only then may the connection be closed.
        running_.store(false);
        thread_.join();
        XCloseDisplay(display_); // takes the damage object with it; the window may be gone
    }
    WindowPaints(const WindowPaints&) = delete;
    WindowPaints& operator=(const WindowPaints&) = delete;

    long Paints() const { return paints_.load(); }

private:
    void Count() {
        // Waiting on the socket for at most 10 ms at a time keeps the thread off the processor,
        // yet lets it notice running_ when nothing is drawn.
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        while (running_.load()) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == eventBase_ + XDamageNotify) {
                    paints_.fetch_add(1);
                    // Empties the whole region. Without this the next picture would add to a
                    // region that is already damaged and raise no event. Pictures drawn before the
                    // request reaches the server count as one.
                    XDamageSubtract(display_, damage_, None, None);
                }
            }
            XFlush(display_);
            poll(&connection, 1, 10);
        }
    }

    Display* display_;
    int eventBase_ = 0;
    Damage damage_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<long> paints_{0};
    std::thread thread_;
};

// ------------------------------------------------------------ measuring

double Seconds(clockid_t clock) {
    // Serves the wall clock, the process's CPU clock and a single thread's alike. Callers use only
    // differences, so the starting point does not matter.
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds of this process's children (the decode worker), from /proc.
double ChildrenCpuSeconds() {
    double total = 0;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    // The kernel lists children under the thread that started them, so the lists of all threads
    // are gone through.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (long pid = 0; children >> pid;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // Fields after the command's closing parenthesis; utime and stime are 14 and 15.
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            std::string field;
            unsigned long long utime = 0;
            unsigned long long stime = 0;
            // The first field after the parenthesis is number 3, hence the start of i. Starting
            // behind the last parenthesis keeps a command name with spaces or parentheses from
            // shifting the count.
            for (int i = 3; i <= 15 && fields >> field; ++i) {
                if (i == 14) {
                    utime = std::stoull(field);
                } else if (i == 15) {
                    stime = std::stoull(field);
                }
            }
            // Both figures are clock ticks: at 100 ticks a second, 250 + 50 make 3.0 s.
            total += static_cast<double>(utime + stime) / tick;
        }
    }
    return total;
}

std::string LoadAverage() {
    std::ifstream loadavg("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    loadavg >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Running totals at one moment, times in seconds. Only the difference between two samples has a
// meaning.
struct Sample {
    double wall = 0;
    long frames = 0;
    long paints = 0;
    double scanCpu = 0;
    double processCpu = 0;
    double workerCpu = 0;
};

// One case and its rates per second of wall time. A failed case is marked in the table and makes
// main return 1.
struct Result {
    cv::Size size;
    bool paced = false;
    bool preview = false;
    double fps = 0;
    double shownPerSecond = -1; // -1: no window
    double scanCpuMsPerSecond = 0;
    double processCpuMsPerSecond = 0;
    double workerCpuMsPerSecond = 0;
    bool failed = false;
};

void CountReport(char*, char*, void* user) {
    static_cast<std::atomic<long>*>(user)->fetch_add(1);
}

// Runs a scan on its own thread, waits for the first frame and, with the preview, for the window,
// lets it run for the warm-up and then takes two samples. Rates are divided by the wall time that
// really passed, since a sleep may last longer than asked.
Result RunCase(const cv::Mat& frame, bool paced, bool preview, double warmup, double seconds) {
    Result result{frame.size(), paced, preview};
    vwebcam::Reset();
    vwebcam::AddDevice(0);
    vwebcam::SetFrame(0, frame.cols, frame.rows, frame.data, frame.step);
    vwebcam::SetFramePeriod(0, paced ? kCameraPeriod30Fps : std::chrono::microseconds(0));
    void* gateway = qr_create_gateway();
    // Placed at the desktop's corner and sized by the picture: shown pixel for pixel.
    if (qr_gateway_try_init(gateway, 0, false, preview, 0, 0, 0, 0, 0) != 0) {
        qr_destroy_gateway(gateway);
        result.failed = true;
        return result;
    }
    std::atomic<long> reports{0};
    qr_set_continous_mode_callback(gateway, CountReport, &reports);

    std::atomic<bool> clockKnown{false};
    clockid_t scanClock{};
    std::thread scan([&] {
        // The thread looks up its own CPU clock before it starts scanning; setting clockKnown
        // afterwards publishes scanClock to the waiting thread.
        pthread_getcpuclockid(pthread_self(), &scanClock);
        clockKnown.store(true);
        // An exception that left the thread's function would end the whole program.
        try {
            qr_start_continous(gateway);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "scan failed: %s\n", error.what());
        }
    });
    // One limit of 60 seconds covers both the wait for the first frame and the wait for the
    // window.
    const auto giveUp = Clock::now() + 60s;
    while ((!clockKnown.load() || vwebcam::GetStats(0).framesServed < 1) && Clock::now() < giveUp) {
        std::this_thread::sleep_for(1ms);
    }
    std::unique_ptr<WindowPaints> paints;
    if (preview) {
        unsigned long window = 0;
        while ((window = ptest::FindTopLevelId("Vindrel", static_cast<long>(getpid()))) == 0 && Clock::now() < giveUp) {
            std::this_thread::sleep_for(10ms);
        }
        if (window != 0) {
            paints = std::make_unique<WindowPaints>(window);
        }
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));

    const auto take = [&] {
        Sample s;
        s.wall = Seconds(CLOCK_MONOTONIC);
        s.frames = vwebcam::GetStats(0).framesServed;
        s.paints = paints ? paints->Paints() : 0;
        s.scanCpu = Seconds(scanClock);
        s.processCpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        s.workerCpu = ChildrenCpuSeconds();
        return s;
    };
    const Sample first = take();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Has to come before qr_stop, because the scan thread's CPU clock goes away with the thread.
    const Sample last = take();

    // Either no frame came within the limit, or the preview's window was never found.
    result.failed = first.frames == 0 || (preview && !paints);
    qr_stop(gateway);
    // The scan uses the gateway and the local counters, so it must have ended before they are
    // destroyed.
    scan.join();
    paints.reset();
    qr_destroy_gateway(gateway);

    const double wall = last.wall - first.wall;
    result.fps = static_cast<double>(last.frames - first.frames) / wall;
    result.shownPerSecond = preview ? static_cast<double>(last.paints - first.paints) / wall : -1;
    // 1.5 s of CPU time over 5 s give 300 ms per second, or 30 % of one core. The process figure
    // adds up its threads and can exceed 1000.
    result.scanCpuMsPerSecond = (last.scanCpu - first.scanCpu) * 1000 / wall;
    result.processCpuMsPerSecond = (last.processCpu - first.processCpu) * 1000 / wall;
    result.workerCpuMsPerSecond = (last.workerCpu - first.workerCpu) * 1000 / wall;
    return result;
}

// ------------------------------------------------------------ options and report

struct Options {
    double seconds = 5;
    double warmup = 1;
    std::vector<cv::Size> sizes{{640, 480}, {1280, 720}, {1920, 1080}};
};

// Returns false at the first argument it does not know, so --decode_in must already be gone from
// argv.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Gives the text after "name=", or an empty string for another argument. "--seconds="
        // without a value thus falls through to the last else and is refused.
        const auto value = [&](const char* name) {
            const std::string prefix = std::string(name) + "=";
            return arg.rfind(prefix, 0) == 0 ? arg.substr(prefix.size()) : std::string();
        };
        if (const std::string v = value("--seconds"); !v.empty()) {
            options.seconds = std::stod(v);
        } else if (const std::string w = value("--warmup"); !w.empty()) {
            options.warmup = std::stod(w);
        } else if (const std::string list = value("--sizes"); !list.empty()) {
            // A given list replaces the default sizes instead of adding to them.
            options.sizes.clear();
            std::istringstream sizes(list);
            for (std::string one; std::getline(sizes, one, ',');) {
                int width = 0;
                int height = 0;
                // 640x480 passes; 640x300 is refused, as is an entry without two numbers.
                if (std::sscanf(one.c_str(), "%dx%d", &width, &height) != 2 || width < 500 || height < 350) {
                    return false;
                }
                options.sizes.emplace_back(width, height);
            }
        } else {
            return false;
        }
    }
    return true;
}

std::string Dims(cv::Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

void PrintTable(const std::vector<Result>& results) {
    std::printf("\n| picture | camera | preview | scan fps | shown/s | scan thread CPU ms/s | host CPU ms/s | "
                "worker CPU ms/s |\n|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : results) {
        // Stays "-" for a case without the preview, whose figure is -1. A window that showed
        // nothing prints 0.0.
        char shown[32] = "-";
        if (r.shownPerSecond >= 0) {
            std::snprintf(shown, sizeof shown, "%.1f", r.shownPerSecond);
        }
        std::printf("| %s | %s | %s | %.1f | %s | %.0f | %.0f | %.0f |%s\n", Dims(r.size).c_str(),
                    r.paced ? "30 fps" : "unpaced", r.preview ? "on" : "off", r.fps, shown, r.scanCpuMsPerSecond,
                    r.processCpuMsPerSecond, r.workerCpuMsPerSecond, r.failed ? " FAILED" : "");
    }
}

void PrintGoals(const std::vector<Result>& results) {
    std::printf("\nGoals: paced, at least %.0f fps with the preview on; unpaced, the preview costs at most %.0f %%\n",
                kPacedGoalFps, kUnpacedGoalCost * 100);
    // A paced case is judged alone. An unpaced one is compared with the case of the same size
    // without the preview, searched for in the whole list, so the order of the results does not
    // matter.
    for (const Result& on : results) {
        if (!on.preview) {
            continue;
        }
        if (on.paced) {
            std::printf("  %-10s paced:   %.1f fps with the preview%s\n", Dims(on.size).c_str(), on.fps,
                        on.fps < kPacedGoalFps ? "  MISSED" : "");
            continue;
        }
        for (const Result& off : results) {
            if (!off.preview && !off.paced && off.size == on.size && off.fps > 0) {
                // 45 fps with the preview against 60 without give 1 - 45/60 = 0.25, a cost of 25 %
                // and a miss. The cost is negative when the preview run was the faster one.
                const double cost = 1 - on.fps / off.fps;
                std::printf("  %-10s unpaced: %.1f fps off, %.1f on, the preview costs %.1f %%%s\n",
                            Dims(on.size).c_str(), off.fps, on.fps, cost * 100,
                            cost > kUnpacedGoalCost ? "  MISSED" : "");
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Comes before ParseOptions, which would refuse --decode_in, and before any decode.
    const std::string place = vbench::ChooseDecodePlace(argc, argv);
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--seconds=S] [--warmup=S] [--sizes=WxH,...] [--decode_in=worker|process]\n",
                     argv[0]);
        return 2;
    }
    // Declared before keepAlive, so that the server is running when that is built and ends only
    // after it is gone.
    const PrivateXServer xserver;
    const ptest::DisplayKeepAlive keepAlive;
    std::printf("%s\nX server %s (Xvfb 1920x1080x24), %.1f s measured per case after %.1f s\n", place.c_str(),
                xserver.Name().c_str(), options.seconds, options.warmup);
    std::printf("load average before: %s\n", LoadAverage().c_str());

    std::vector<Result> results;
    for (const cv::Size& size : options.sizes) {
        const cv::Mat frame = vbench::CameraFrame(size, false);
        // Four cases per size: the three default sizes make 12, or 72 s with 1 s of warm-up and 5
        // s of measuring each, plus start-up.
        for (const bool paced : {true, false}) {
            for (const bool preview : {false, true}) {
                results.push_back(RunCase(frame, paced, preview, options.warmup, options.seconds));
                std::fflush(stdout);
            }
        }
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    PrintTable(results);
    PrintGoals(results);
    // Only a failed case changes the exit code; a missed goal is just printed.
    for (const Result& r : results) {
        if (r.failed) {
            return 1;
        }
    }
    return 0;
}
