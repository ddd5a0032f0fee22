// The helper's channels on Windows: a wait ends when data or the peer's end arrives, or
// at its deadline without spending the processor meanwhile; a write into a pipe that
// the helper does not read gives back nothing written instead of waiting for ever.
#include "platform/HandlesWindows.h"
#include "platform/Platform.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    failures += ok ? 0 : 1;
}

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double ProcessorSeconds() {
    FILETIME created{}, ended{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto add = [](FILETIME t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(add(kernel) + add(user)) / 1e7;
}

} // namespace

int main() {
    using namespace vindrel::platform;
    int ours = -1;
    int theirs = -1;
    int errors = -1;
    int errorsWriting = -1;
    if (!CreateSocketPair(ours, theirs) || !CreatePipe(errors, errorsWriting)) {
        std::printf("FAILED: no channels\n");
        return 1;
    }
    const int both[2] = {ours, errors};

    // Nothing comes: the whole deadline, and next to no processor time.
    const double cpuBefore = ProcessorSeconds();
    auto began = std::chrono::steady_clock::now();
    const unsigned none = WaitForDescriptors(both, 2, -1, 400);
    const double waited = Seconds(began);
    const double cpu = ProcessorSeconds() - cpuBefore;
    std::printf("empty wait: %.3f s, %.3f s of processor\n", waited, cpu);
    Check(none == 0 && waited >= 0.39 && waited < 2.0, "an empty wait lasts its deadline");
    Check(cpu < 0.1, "an empty wait does not spend the processor");

    // A reply written while waiting ends the wait, on the right descriptor.
    for (const int which : {0, 1}) {
        std::thread writer([&] {
            Sleep(50);
            SendAll(which == 0 ? theirs : errorsWriting, "reply", 5);
        });
        began = std::chrono::steady_clock::now();
        const unsigned ready = WaitForDescriptors(both, 2, -1, 5000);
        const double took = Seconds(began);
        writer.join();
        char got[8] = {};
        const long read = ReadAvailable(both[which], got, sizeof got);
        Check(ready == (1u << which) && took < 2.0 && read == 5 && std::string(got, 5) == "reply",
              which == 0 ? "a reply ends the wait" : "standard error ends the wait");
        Check(ReadAvailable(both[which], got, sizeof got) == -1, "nothing more is there");
    }

    // A peer that does not read: the pipe fills, then a write gives back -1 at once-ish.
    std::vector<char> block(1 << 16, 'x');
    long written = 0;
    long last = 0;
    began = std::chrono::steady_clock::now();
    for (int i = 0; i < 64 && Seconds(began) < 10.0; ++i) {
        last = WriteAvailable(ours, block.data(), block.size());
        if (last <= 0) {
            break;
        }
        written += last;
    }
    std::printf("written before the pipe was full: %ld bytes, in %.3f s\n", written, Seconds(began));
    Check(last == -1 && Seconds(began) < 10.0, "a full pipe gives back nothing written");
    // What was written arrives whole: no byte of a given-back write went through.
    std::vector<char> drained(static_cast<std::size_t>(written));
    Check(ReceiveAll(theirs, drained.data(), drained.size()) && drained == std::vector<char>(drained.size(), 'x'),
          "the helper reads exactly what was written");
    Check(!WaitReadable(theirs, 0), "and nothing else");

    // The helper's end closed: the wait ends at once, the read says the end.
    CloseDescriptor(theirs);
    began = std::chrono::steady_clock::now();
    const unsigned gone = WaitForDescriptors(&ours, 1, -1, 5000);
    char one = 0;
    Check(gone == 1u && Seconds(began) < 2.0 && ReadAvailable(ours, &one, 1) == 0, "a closed end ends the wait");
    Check(WriteAvailable(ours, "x", 1) == 0, "writing to a closed end fails");

    CloseDescriptor(ours);
    CloseDescriptor(errors);
    CloseDescriptor(errorsWriting);
    return failures == 0 ? 0 : 1;
}
