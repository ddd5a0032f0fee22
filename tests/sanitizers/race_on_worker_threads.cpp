// A race of our own code on OpenCV's worker threads, on purpose: ThreadSanitizer must
// report it with the suppressions the test script uses, so that what they leave out
// (the parallel back-end's own bookkeeping) never hides a fault of ours.
#include <opencv2/core.hpp>

#include <cstdio>
#include <thread>

namespace {
int total = 0; // written by every worker without a lock

void Busy() { // long enough that the chunks spread over several threads
    for (volatile int spin = 0; spin < 200000; spin = spin + 1) {
    }
}
} // namespace

int main() {
    // Only the pool's own threads race, as a report seen through one of them would be.
    static const std::thread::id mainThread = std::this_thread::get_id();
    cv::setNumThreads(4);
    cv::parallel_for_(
        cv::Range(0, 64),
        [](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                Busy();
                if (std::this_thread::get_id() != mainThread) {
                    total += i;
                }
            }
        },
        64);
    std::printf("%d\n", total);
    return 0;
}
