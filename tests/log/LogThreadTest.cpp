// Lines name the kernel thread that made the call, and threads never mix their lines.
#include "LogFolder.h"
#include "vindrel/vindrel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogThread, LineCarriesTheCallersKernelThreadId) {
    vtest::LogFolder folder;
    void* g = qr_create_gateway();
    qr_logs_enable(g, 1);

    // Written by the worker and read only after join, which orders the two accesses without a
    // lock.
    pid_t workerTid = 0;
    std::thread worker([&] {
        workerTid = gettid();
        qr_set_timeout(g, 11);
    });
    worker.join();
    qr_set_timeout(g, 22);

    // Keyed by text, so the two calls need different timeouts; equal ones would collapse into one
    // entry and fail the size check.
    std::map<std::string, unsigned long> threadOf;
    for (const vtest::LogEntry& entry : folder.Entries()) {
        if (entry.operation == "MediaGateway::SetTimeout") {
            threadOf[entry.text] = entry.thread;
        }
    }
    ASSERT_EQ(threadOf.size(), 2u);
    EXPECT_EQ(threadOf["Set Timeout11"], static_cast<unsigned long>(workerTid));
    EXPECT_EQ(threadOf["Set Timeout22"], static_cast<unsigned long>(gettid()));
    EXPECT_NE(workerTid, gettid());
    qr_destroy_gateway(g);
}

TEST(LogThread, ConcurrentWritersProduceWholeLines) {
    vtest::LogFolder folder;
    void* g = qr_create_gateway();
    qr_logs_enable(g, 1);
    // Lines already written by the enable call; the checks below skip them.
    const std::size_t headerLines = folder.Lines().size();

    constexpr int kThreads = 4;
    constexpr int kCalls = 200;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<pid_t> tids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            tids[t] = gettid();
            for (int i = 0; i < kCalls; ++i) {
                // The value names both thread and call: t = 2 and i = 37 give 2037, which splits
                // back into 2037 / 1000 = 2 and 2037 % 1000 = 37. kCalls must stay at or below
                // 1000 to keep this unique.
                qr_set_timeout(g, t * 1000 + i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    const std::vector<std::string> lines = folder.Lines();
    ASSERT_EQ(lines.size(), headerLines + kThreads * kCalls);
    std::vector<int> next(kThreads, 0);
    for (std::size_t i = headerLines; i < lines.size(); ++i) {
        const auto entry = vtest::ParseLogLine(lines[i]);
        ASSERT_TRUE(entry) << lines[i];
        ASSERT_EQ(entry->text.rfind("Set Timeout", 0), 0u) << lines[i];
        // "Set Timeout" is 11 characters long, so the number starts at index 11.
        const int value = std::stoi(entry->text.substr(11));
        const int t = value / 1000;
        ASSERT_TRUE(t >= 0 && t < kThreads) << lines[i];
        EXPECT_EQ(entry->thread, static_cast<unsigned long>(tids[t])) << lines[i];
        EXPECT_EQ(value % 1000, next[t]++) << "each thread's lines keep their order";
    }
    qr_destroy_gateway(g);
}

} // namespace
