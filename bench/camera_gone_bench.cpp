// CPU used by a continuous scan whose camera has gone (unplugged): the scan waits
// between failing reads and reopens instead of spinning. Measured over the whole
// process (library threads included) once the outage is older than its first
// second, with the preview off and on. Goal: at most 2 % of one core.
#include <vindrel/vindrel.h>

#include <virtual_webcam.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr double kGoalPercent = 2.0;

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Ignore(char*, char*, void*) {}

// Percent of one core used by the process while its camera stays gone `seconds`.
double GoneScanPercent(bool preview, double seconds) {
    vwebcam::Reset();
    vwebcam::AddDevice(0);
    vwebcam::SetFramePeriod(0, std::chrono::milliseconds(33));
    void* gateway = qr_create_gateway();
    if (qr_gateway_try_init(gateway, 0, false, preview, 0, 0, 0, 0, 0) != 0) {
        std::fprintf(stderr, "camera 0 cannot be opened\n");
        std::exit(1);
    }
    int user = 0;
    qr_set_continous_mode_callback(gateway, Ignore, &user);
    std::thread scan([gateway] { qr_start_continous(gateway); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    vwebcam::RemoveDevice(0);
    // The first second of an outage reads more often, by design; its steady state counts.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used = CpuSeconds(RUSAGE_SELF) - before;
    qr_stop(gateway);
    scan.join();
    qr_destroy_gateway(gateway);
    return 100.0 * used / wall;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
            seconds = std::atof(argv[i] + 10);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds=N]\n", argv[0]);
            return 2;
        }
    }
    // The scan's own stderr lines (about one a second) are not what is measured here.
    if (std::freopen("/dev/null", "w", stderr) == nullptr) {
        return 1;
    }
    bool met = true;
    for (const bool preview : {false, true}) {
        const double percent = GoneScanPercent(preview, seconds);
        met = met && percent <= kGoalPercent;
        std::printf("camera gone, preview %-3s: %6.3f %% of one core over %.0f s (goal <= %.1f %%)\n",
                    preview ? "on" : "off", percent, seconds, kGoalPercent);
    }
    std::printf("%s\n", met ? "goal met" : "GOAL MISSED");
    return 0;
}
