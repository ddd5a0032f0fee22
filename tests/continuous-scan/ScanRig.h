// A gateway on a paced virtual webcam, a continuous scan on a thread of its own, and
// recorders that callbacks of either interface write into (through their user pointer).
#pragma once

#include "LogFolder.h"
#include "TestPictures.h"
#include "vindrel/vindrel.h"
#include "vindrel/vindrel.hpp"
#include "virtual_webcam.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ctest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Sanitizers make a decode several times slower; a turn's lateness grows with it.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kSlowdown = 4.0;
#else
constexpr double kSlowdown = 1.0;
#endif
// How late after its due time a report may come: a few frames and a decode or two,
// on a machine busy with other work.
constexpr double kLate = 0.6 * kSlowdown;
// Reports are due by a clock that may tick a little apart from the steady one.
constexpr double kEarly = 0.05;
// Limit of waits that only keep a test in step with the scan (stream start included).
constexpr std::chrono::duration<double> kSettle{5.0 * kSlowdown};
constexpr std::chrono::milliseconds kFramePeriod{33};

inline std::wstring TextA() {
    return L"Vindrel continuous A";
}
inline std::wstring TextB() {
    return L"Vindrel continuous B";
}
inline cv::Mat CodeA() {
    return vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, TextA());
}
inline cv::Mat CodeB() {
    return vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, TextB());
}

inline void Show(int device, const cv::Mat& picture) {
    ASSERT_EQ(picture.type(), CV_8UC3);
    vwebcam::SetFrame(device, picture.cols, picture.rows, picture.data, picture.step);
}

struct Report {
    double seconds = 0; // since the recorder's origin
    std::wstring text;  // C++ callbacks
    std::string bytes;  // C callbacks: the multibyte text as passed
    std::string format;
    void* user = nullptr;
    char via = '?'; // which callback function was called
};

// One line per report, for failure messages.
inline std::string Describe(const std::vector<Report>& reports) {
    std::ostringstream out;
    for (const Report& report : reports) {
        out << "\n  " << report.seconds << " s [" << report.via << "] ";
        for (wchar_t c : report.text) {
            out << (c < 128 ? char(c) : '?');
        }
        out << report.bytes << " / " << report.format;
    }
    return out.str();
}

class Recorder {
public:
    void SetOrigin(Clock::time_point at) {
        std::lock_guard<std::mutex> guard(mutex);
        origin = at;
    }
    void Add(Report report) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            report.seconds = std::chrono::duration<double>(Clock::now() - origin).count();
            reports.push_back(std::move(report));
        }
        changed.notify_all();
    }
    std::vector<Report> Reports() const {
        std::lock_guard<std::mutex> guard(mutex);
        return reports;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> guard(mutex);
        return reports.size();
    }
    // True once `count` reports have come, false when `limit` passes first.
    bool WaitFor(size_t count, std::chrono::duration<double> limit) const {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, limit, [&] { return reports.size() >= count; });
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Clock::time_point origin = Clock::now();
    std::vector<Report> reports;
};

// Callback functions of both interfaces; `user` is a Recorder.
inline void RecordCpp(std::wstring text, std::string format, void* user) {
    Report report;
    report.text = std::move(text);
    report.format = std::move(format);
    report.user = user;
    report.via = '+';
    static_cast<Recorder*>(user)->Add(std::move(report));
}
template <char Via> void RecordC(char* text, char* format, void* user) {
    Report report;
    report.bytes = text;
    report.format = format;
    report.user = user;
    report.via = Via;
    static_cast<Recorder*>(user)->Add(std::move(report));
}

// Runs qr_start_continous on a thread of its own.
class ScanThread {
public:
    explicit ScanThread(void* gatewayHandle) : gateway(gatewayHandle) {
        std::packaged_task<void()> task([this] {
            qr_start_continous(gateway);
            returnedAt = Clock::now();
        });
        done = task.get_future();
        thread = std::thread(std::move(task));
    }
    ~ScanThread() {
        if (thread.joinable()) {
            qr_stop(gateway);
            thread.join();
        }
    }
    ScanThread(const ScanThread&) = delete;
    ScanThread& operator=(const ScanThread&) = delete;

    // True when qr_start_continous has returned within `limit`; joins it then.
    bool Returns(std::chrono::duration<double> limit) {
        if (done.wait_for(limit) != std::future_status::ready) {
            return false;
        }
        thread.join();
        return true;
    }
    // qr_stop from this thread; seconds until qr_start_continous returned, or -1 when it did not.
    double Stop() {
        const Clock::time_point asked = Clock::now();
        qr_stop(gateway);
        if (!Returns(10s)) {
            return -1;
        }
        return std::chrono::duration<double>(returnedAt - asked).count();
    }

private:
    void* gateway;
    std::future<void> done;
    std::thread thread;
    Clock::time_point returnedAt;
};

// Gateway `gateway` on virtual camera 0, 640x480 at about 30 pictures a second.
class ContinuousScan : public ::testing::Test {
protected:
    void SetUp() override {
        vwebcam::Reset();
        AddCamera(0);
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
        qr_gateway_init(gateway, 0, false, false, 0, 0, 0, 0, 0);
    }
    void TearDown() override {
        qr_destroy_gateway(gateway);
        vwebcam::Reset();
    }

    static void AddCamera(int index) {
        vwebcam::AddDevice(index);
        vwebcam::SetFramePeriod(index, kFramePeriod);
        Show(index, vtest::BlankFrame());
    }

    // Starts the scan; `origin` and `recorder` count time from now.
    std::unique_ptr<ScanThread> Start(Recorder& recorder) {
        origin = Clock::now();
        recorder.SetOrigin(origin);
        return std::make_unique<ScanThread>(gateway);
    }
    // Scans until the first report, stops the scan and gives that report: a fatal
    // failure when none came within kSettle or the scan did not return after its stop.
    void ScanToFirstReport(Recorder& recorder, Report& first) {
        auto scan = Start(recorder);
        ASSERT_TRUE(recorder.WaitFor(1, kSettle));
        ASSERT_GE(scan->Stop(), 0);
        first = recorder.Reports().front();
    }
    double Now() const { return std::chrono::duration<double>(Clock::now() - origin).count(); }
    void SleepUntil(double seconds) const {
        std::this_thread::sleep_until(
            origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    }

    vtest::LogFolder log;
    void* gateway = nullptr;
    Clock::time_point origin;
};

} // namespace ctest
