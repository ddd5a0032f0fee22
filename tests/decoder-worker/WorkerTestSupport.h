// What the decode worker tests share: the pictures that abort the reader, a look at
// whether a worker process has been reaped, and the fake worker's trail of requests.
#pragma once

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace wtest {

// Photos on which the reader aborts the process, with the text each symbol holds.
struct AbortPicture {
    const char* file;
    const wchar_t* text;
};

inline void PrintTo(const AbortPicture& picture, std::ostream* out) {
    *out << picture.file;
}

inline const std::vector<AbortPicture>& AbortPictures() {
    static const std::vector<AbortPicture> pictures = {
        {"databar-13.png", L"02001234567893"},
        {"databar-expanded-3_01.png", L"(10)12A"},
        {"databar-expanded-4_03.png", L"(01)98898765432106(3202)012345(15)991231"},
    };
    return pictures;
}

inline bool AbortFixturesPresent() {
    return std::filesystem::is_directory(VINDREL_ABORT_FIXTURES);
}

// CI sets CI (to "true"); there a missing fixture fails the run instead of skipping.
inline bool InContinuousIntegration() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

// At its own size, as the reader aborts on it only so.
inline cv::Mat LoadAbortPicture(const char* file) {
    return cv::imread(std::string(VINDREL_ABORT_FIXTURES) + "/" + file, cv::IMREAD_COLOR);
}

// True once the process is no child of ours any more (not running, no zombie left).
inline bool Reaped(long processId) {
    return waitpid(static_cast<pid_t>(processId), nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Where the fake worker notes each request it receives (set before the worker starts), so
// that a test can act while one is with it.
class RequestTrail {
public:
    RequestTrail()
        : path(std::filesystem::temp_directory_path() / ("vindrel-fake-requests-" + std::to_string(getpid()))) {
        std::filesystem::remove(path);
        EXPECT_EQ(setenv("VINDREL_FAKE_WORKER_REQUESTS", path.c_str(), 1), 0);
    }
    ~RequestTrail() {
        unsetenv("VINDREL_FAKE_WORKER_REQUESTS");
        std::filesystem::remove(path);
    }
    RequestTrail(const RequestTrail&) = delete;
    RequestTrail& operator=(const RequestTrail&) = delete;

    std::uintmax_t Count() const {
        std::error_code none;
        const std::uintmax_t size = std::filesystem::file_size(path, none);
        return none ? 0 : size;
    }
    // True once `requests` have come, false when `seconds` pass first.
    bool WaitFor(std::uintmax_t requests, double seconds) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (Count() < requests) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    std::filesystem::path path;
};

} // namespace wtest

#define SKIP_WITHOUT_ABORT_FIXTURES()                                                                                  \
    if (!wtest::AbortFixturesPresent()) {                                                                              \
        if (wtest::InContinuousIntegration()) {                                                                        \
            FAIL() << "Pictures that abort the reader not found in " VINDREL_ABORT_FIXTURES                            \
                      " (they live outside the source tree, in ../shared): CI must run this test";                     \
        }                                                                                                              \
        std::fprintf(stderr, "\n*** SKIPPED: %s needs the pictures that abort the reader, not found in %s ***\n\n",    \
                     ::testing::UnitTest::GetInstance()->current_test_info()->name(), VINDREL_ABORT_FIXTURES);         \
        GTEST_SKIP() << "Pictures that abort the reader not found in " VINDREL_ABORT_FIXTURES                          \
                        " (they live outside the source tree, in ../shared)";                                          \
    }
