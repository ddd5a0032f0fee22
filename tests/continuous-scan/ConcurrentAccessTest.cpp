// A host reads results and swaps callbacks on one thread while the scan reports on another.
#include "ScanRig.h"

#include <atomic>
#include <set>

namespace ctest {
namespace {

using ConcurrentAccess = ContinuousScan;

TEST_F(ConcurrentAccess, GettersAndRegistrationDuringAScanSeeWholeValues) {
    Show(0, CodeA());
    qr_set_scan_interval(gateway, 0);
    Recorder first;
    Recorder second;
    set_continous_mode_cb(gateway, RecordCpp, &first);

    // Empty text is a legal result too: a report without a code carries empty text together with
    // the format Error!!!, as the last check below requires.
    const std::set<std::wstring> texts = {L"", TextA(), TextB()};
    const std::set<std::string> formats = {"", "QRCode", "Error!!!"};
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    // A plain vector is enough: the host thread alone appends to it, and the test reads it after
    // join().
    std::vector<std::string> faults;
    std::thread host([&] {
        bool toSecond = true;
        while (!done.load()) {
            std::wstring data;
            std::string format;
            get_barcode_data(gateway, data);
            get_barcode_format(gateway, format);
            const std::string cData = qr_get_barcode_data(gateway);
            const std::string cFormat = qr_get_barcode_format(gateway);
            qr_clear_db(gateway, 1);
            qr_clear_db(gateway, 2);
            // Each value is checked on its own, not as a pair, because the getters are separate
            // calls and a new result may arrive between two of them. A report's text and format
            // come in one call, so those are matched with each other below.
            if (texts.count(data) == 0 || formats.count(format) == 0 || formats.count(cFormat) == 0 ||
                (cData != "" && cData != "Vindrel continuous A" && cData != "Vindrel continuous B")) {
                faults.push_back(cData + " / " + cFormat);
            }
            set_continous_mode_cb(gateway, RecordCpp, toSecond ? &second : &first);
            toSecond = !toSecond;
            ++reads;
        }
    });

    auto scan = Start(first);
    second.SetOrigin(origin);
    const cv::Mat pictures[] = {CodeB(), vtest::BlankFrame(), CodeA()};
    // Six picture changes at least, and on until enough reports overlapped the host's
    // calls however slowly a loaded machine scans (bounded: 30 s).
    for (int round = 0; round < 6 || (first.Count() + second.Count() <= 10u && round < 200); ++round) {
        std::this_thread::sleep_for(150ms);
        // The scan began on code A, so the cycle B, blank, A changes the picture in every round.
        Show(0, pictures[round % 3]);
    }
    std::this_thread::sleep_for(150ms);
    done = true;
    host.join();
    // Asserted after the join: a fatal assertion returns from the test, and destroying a
    // std::thread that is still joinable ends the program.
    ASSERT_GE(scan->Stop(), 0);

    // The streamed message is evaluated only on failure, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_GT(reads.load(), 10);
    EXPECT_GT(first.Count() + second.Count(), 10u);
    for (const Recorder* recorder : {&first, &second}) {
        for (const Report& report : recorder->Reports()) {
            EXPECT_EQ(report.user, recorder);
            EXPECT_EQ(texts.count(report.text), 1u) << Describe({report});
            EXPECT_EQ(report.format, report.text.empty() ? "Error!!!" : "QRCode");
        }
    }
}

} // namespace
} // namespace ctest
