// What the decode worker tests share: the pictures that abort the reader, and a look at
// whether a worker process has been reaped.
#pragma once

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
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
