// A host program's view of what a taken-over decode helper can reach: the host's frame
// memory, its terminal and output, the file system, the network, other programs.
#include "HostThreads.h"

#include "LogFolder.h"
#include "StderrCapture.h"
#include "TestPictures.h"

#include <vindrel/vindrel.hpp>
#include <virtual_webcam.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Result {
    std::wstring text;
    std::string format;
};

class HelperRights : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", VINDREL_FAKE_WORKER, 1), 0);
        const cv::Mat code = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"in view");
        vwebcam::AddDevice(0);
        vwebcam::SetFrame(0, code.cols, code.rows, code.data, code.step[0]);
        gateway = create_gateway();
        ASSERT_NE(gateway, nullptr);
        gateway_init(gateway, 2, false, false, {0, 0}, {640, 480}, 0);
        logs_enable(gateway, 1);
    }
    void TearDown() override {
        logs_enable(gateway, 0); // the next test's log goes to its own folder
        destroy_gateway(gateway);
        unsetenv("VINDREL_FAKE_WORKER_MODE");
    }

    // A normal scan on a thread of its own, whose helper ends with it.
    Result Scan(const char* mode) {
        setenv("VINDREL_FAKE_WORKER_MODE", mode, 1);
        std::thread([this] { start_normal(gateway); }).join();
        Result result;
        get_barcode_data(gateway, result.text);
        get_barcode_format(gateway, result.format);
        return result;
    }

    // Decoder log lines that begin with `text`.
    std::size_t DecoderLines(const std::string& text) const {
        const std::vector<std::string> texts = logs.TextsOf("DecodeBarcode::decode");
        return static_cast<std::size_t>(std::count_if(
            texts.begin(), texts.end(), [&](const std::string& line) { return line.rfind(text, 0) == 0; }));
    }

    vtest::LogFolder logs;
    void* gateway = nullptr;
};

// Memory handed over read-only cannot be opened again for writing through /proc.
TEST_F(HelperRights, FrameMemoryCannotBeReopenedWritable) {
    const Result result = Scan("write-frames");
    EXPECT_EQ(result.text, L"refused"); // before: "reopened"
    EXPECT_TRUE(htest::ChildIds().empty());
}

// The host's own standard output stays the host's; the one line relayed from the
// helper's standard error carries no terminal controls and has a bounded length.
TEST_F(HelperRights, StandardStreamsAreTheHostsAlone) {
    std::fflush(stdout);
    const int savedOut = dup(1);
    ASSERT_GE(savedOut, 0);
    char outPath[] = "/tmp/vindrel-stdout-XXXXXX";
    const int out = mkstemp(outPath);
    ASSERT_GE(out, 0);
    ASSERT_EQ(dup2(out, 1), 1);
    vtest::StderrCapture errors;
    Scan("noisy");
    const std::string relayed = errors.Finish();
    std::fflush(stdout);
    dup2(savedOut, 1);
    close(savedOut);
    close(out);
    std::ifstream outFile(outPath);
    const std::string written((std::istreambuf_iterator<char>(outFile)), std::istreambuf_iterator<char>());
    std::remove(outPath);

    EXPECT_EQ(written.find("FORGED-BY-HELPER"), std::string::npos);
    std::istringstream lines(relayed);
    std::size_t fromHelper = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("stdin=") == std::string::npos) {
            continue;
        }
        ++fromHelper;
        EXPECT_EQ(line.rfind("[31mstdin=/dev/null stdout=/dev/null", 0), 0u) << line.substr(0, 80);
        EXPECT_LE(line.size(), 256u);
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte >= 0x7f;
        })) << "control bytes reached the host's standard error";
    }
    // One first line per helper; helpers that keep dying rest ever longer.
    EXPECT_GE(fromHelper, 1u);
    EXPECT_LE(fromHelper, 10u);
    EXPECT_EQ(vtest::Occurrences(relayed, "second line"), 0);
    EXPECT_TRUE(htest::ChildIds().empty());
}

// What a taken-over reader would try next: the system refuses it or ends the helper,
// which the host takes for a helper fault; the host scans on.
struct EscapeCase {
    const char* mode;
    bool refused; // true: the call fails; false: the helper is ended (SIGSYS)
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << c.mode;
}

class HelperEscape : public HelperRights, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(HelperEscape, IsRefusedOrEndsTheHelper) {
    const auto escapes = [] {
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
            files += entry.path().filename().string().rfind("vindrel-escape-", 0) == 0 ? 1 : 0;
        }
        return files;
    };
    const std::size_t filesBefore = escapes();
    const Result result = Scan(GetParam().mode);

    EXPECT_NE(result.text, L"escaped");
    if (GetParam().refused) {
        EXPECT_EQ(result.text, L"refused");
    } else {
        EXPECT_EQ(result.text, L"Data: Error!!!");
        EXPECT_GE(DecoderLines("Decode worker ended (signal 31) while reading a picture"), 1u);
    }
    EXPECT_EQ(escapes(), filesBefore);
    EXPECT_TRUE(htest::ChildIds().empty());
}

INSTANTIATE_TEST_SUITE_P(Attempts, HelperEscape,
                         ::testing::Values(EscapeCase{"escape:file", true}, EscapeCase{"escape:chmod", false},
                                           EscapeCase{"escape:socket", false}, EscapeCase{"escape:exec", false},
                                           EscapeCase{"escape:setuid", false}, EscapeCase{"escape:stat", true},
                                           EscapeCase{"escape:stdout", true}),
                         [](const ::testing::TestParamInfo<EscapeCase>& c) {
                             return std::string(c.param.mode).substr(7);
                         });

// Where the system cannot filter a helper's calls, the log says so, once however many
// helpers start.
TEST_F(HelperRights, UnconfinedHelperIsLoggedOnce) {
    EXPECT_EQ(Scan("unconfined").text, L"Data: Error!!!");
    EXPECT_EQ(Scan("unconfined").text, L"Data: Error!!!"); // another thread, another helper
    EXPECT_GE(DecoderLines("Decode worker ended (signal 6) while reading a picture"), 2u)
        << "fewer than two helpers started";
    const std::vector<std::string> said = logs.TextsOf("DecodeWorker::Start");
    EXPECT_EQ(
        std::count(said.begin(), said.end(), "Decode worker runs unconfined: the system has no system-call filter"), 1);
}

} // namespace
