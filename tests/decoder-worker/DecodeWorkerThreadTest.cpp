// Several decoders on several threads: each thread has its own worker, so none waits for
// another's frame and a picture that kills one worker leaves the others reading.
#include "WorkerTestSupport.h"

#include "TestPictures.h"

#include "decoder/Decoder.h"
#include "isolation/DecodeWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using ZXing::BarcodeFormat;

constexpr int kThreads = 3;
constexpr int kFramesEach = 4;

// Each thread fills only its own element, and the test reads it after the join, so the fields need
// no lock.
struct ThreadOutcome {
    long worker = 0;
    int correct = 0;
    int workerDeaths = 0;
    std::string failure;
};

// Decodes kFramesEach QR frames of its own; `poison` goes in between them when given.
void Scan(int index, const cv::Mat* poison, ThreadOutcome& outcome) {
    // An exception leaving a thread's function would end the whole test program, so its message is
    // kept for the test to compare with "".
    try {
        DecodeBarcode decoder;
        decoder.reader = &vindrel::ReadInDecodeWorker;
        for (int frame = 0; frame < kFramesEach; ++frame) {
            if (poison != nullptr) {
                decoder.decode(*poison);
                // An id of 0 after the poison counts as a death, so a thread whose worker dies on
                // each of its 4 poison frames reports 4.
                if (vindrel::DecodeWorkerIdForTesting() == 0) {
                    ++outcome.workerDeaths;
                }
            }
            // The text differs for every thread and frame, such as "thread 1 frame 2", so neither
            // another thread's result nor one left from the previous frame counts as correct.
            const std::wstring text = L"thread " + std::to_wstring(index) + L" frame " + std::to_wstring(frame);
            decoder.decode(vtest::CodeFrame(BarcodeFormat::QRCode, text));
            if (decoder.isDecoded.load() && decoder.barcodeData == text && decoder.barcodeFormat == "QRCode") {
                ++outcome.correct;
            }
        }
        // Stays 0 if an exception came first; otherwise this is the worker left after the last
        // good frame.
        outcome.worker = vindrel::DecodeWorkerIdForTesting();
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    }
}

std::vector<ThreadOutcome> ScanOnThreads(const cv::Mat* poisonForFirst) {
    // Sized before any thread starts and never grown, so the references handed out below stay
    // valid.
    std::vector<ThreadOutcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(Scan, i, i == 0 ? poisonForFirst : nullptr, std::ref(outcomes[i]));
    }
    // Joining here completes the outcomes and ends the threads, which the callers' Reaped checks
    // rely on.
    for (std::thread& thread : threads) {
        thread.join();
    }
    return outcomes;
}

TEST(DecodeWorkerThreadTest, ConcurrentDecodersEachReadTheirOwnFramesInTheirOwnWorker) {
    const std::vector<ThreadOutcome> outcomes = ScanOnThreads(nullptr);
    std::set<long> workers;
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        EXPECT_EQ(outcomes[i].failure, "");
        EXPECT_EQ(outcomes[i].correct, kFramesEach);
        EXPECT_GT(outcomes[i].worker, 0);
        workers.insert(outcomes[i].worker);
        // A worker ends with its thread, and is reaped.
        EXPECT_TRUE(wtest::Reaped(outcomes[i].worker));
    }
    // The set drops duplicates, so two threads sharing a worker would give 2 instead of 3.
    EXPECT_EQ(workers.size(), static_cast<std::size_t>(kThreads));
}

TEST(DecodeWorkerThreadTest, AbortingPicturesOnOneThreadLeaveTheOtherThreadsReading) {
    SKIP_WITHOUT_ABORT_FIXTURES();
    const cv::Mat poison = wtest::LoadAbortPicture(wtest::AbortPictures().front().file);
    ASSERT_FALSE(poison.empty());
    const std::vector<ThreadOutcome> outcomes = ScanOnThreads(&poison);
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        EXPECT_EQ(outcomes[i].failure, "");
        EXPECT_EQ(outcomes[i].correct, kFramesEach);
        // Only thread 0 is given the poison, hence 4 deaths there and 0 elsewhere.
        EXPECT_EQ(outcomes[i].workerDeaths, i == 0 ? kFramesEach : 0);
        EXPECT_TRUE(wtest::Reaped(outcomes[i].worker));
    }
}

} // namespace
