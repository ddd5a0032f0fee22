// The layout of every line a gateway call writes, checked against the library's sources.
#include "LogCursor.h"
#include "LogFolder.h"
#include "vindrel/vindrel.h"
#include "vindrel/vindrel.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Line `number` (from 1) of the library source file with base name `baseName`.
std::string SourceLine(const std::string& baseName, int number) {
    // The first file with this base name wins, so a second one of the same name in the source tree
    // would make the result depend on the search order.
    for (const auto& item : fs::recursive_directory_iterator(VINDREL_SOURCE_DIR)) {
        if (item.path().filename() != baseName) {
            continue;
        }
        std::ifstream in(item.path());
        std::string line;
        // Reads and overwrites line until it holds the wanted one: for number 3 the loop runs
        // three times and leaves the third line.
        for (int i = 0; i < number && std::getline(in, line); ++i) {
        }
        return line;
    }
    // An unknown file name gives an empty string, in which the caller's search for VINDREL_LOG(
    // fails.
    return {};
}

using Step = std::pair<std::string, std::string>; // operation, text

// One gateway action and the exact lines it must log. act is a plain function pointer, so the
// lambdas in the table cannot capture; what they share, such as user, lives at namespace scope.
struct LineCase {
    const char* name;
    void (*act)(void*& gateway); // may destroy the gateway and null it
    std::vector<Step> expected;
};
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// The bodies stay empty because the cases look only at the line logged when a callback is set.
void NoteCode(char*, char*, void*) {}
void NoteCodeWide(std::wstring, std::string, void*) {}
int user = 0;

// Also expected from both destroy calls, since destroying a gateway goes through the same stop
// steps.
const std::vector<Step> kStopLines = {
    {"MediaGateway::Stop", "Enter!!!"},
    {"MediaGateway::Stop", "After Preview Stop!!!"},
    {"MediaGateway::Stop", "After Continous Worker Stop!!"},
    {"MediaGateway::Stop", "Exit!!"},
};

// Used for two stops in a row: the second one logs all four lines again, which makes eight.
std::vector<Step> Twice(std::vector<Step> steps) {
    std::vector<Step> out = steps;
    out.insert(out.end(), steps.begin(), steps.end());
    return out;
}

class LogLineLayout : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override {
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
        qr_logs_enable(gateway, 1);
        // Skips the line written by the enable itself, so a case sees nothing but its own lines.
        cursor.TakeLines();
    }
    // After a destroy case gateway holds what the destroy call returned, no longer the old handle.
    void TearDown() override { qr_destroy_gateway(gateway); }

    vtest::LogFolder folder;
    // Must be declared after folder, since the cursor keeps a reference to it and members are
    // built in that order.
    vtest::LogCursor cursor{folder};
    void* gateway = nullptr;
};

TEST_P(LogLineLayout, EachLineNamesThreadFileOperationSourceLineAndText) {
    GetParam().act(gateway);
    const std::vector<std::string> lines = cursor.TakeLines();
    const std::vector<Step>& expected = GetParam().expected;
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    // The id of the test's own thread, so every expected line, those of a stop included, must be
    // written on the thread that made the call.
    const std::string tid = std::to_string(gettid());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto entry = vtest::ParseLogLine(lines[i]);
        ASSERT_TRUE(entry) << lines[i];
        const std::string& operation = expected[i].first;
        // The line number is taken from the entry itself, so this comparison fixes everything but
        // the number, which the source lookup below then checks.
        EXPECT_EQ(lines[i], "Thread:(" + tid + ") MediaGateway.cpp " + operation + " (" + std::to_string(entry->line) +
                                ") " + expected[i].second);
        // The number must point at the statement that wrote the line.
        const std::string source = SourceLine(entry->file, entry->line);
        EXPECT_NE(source.find("VINDREL_LOG("), std::string::npos) << entry->line << ": " << source;
        // The quotes keep a longer operation name from matching. The second form allows a
        // statement that gets the operation through a variable, where the source line cannot show
        // the name.
        EXPECT_TRUE(source.find('"' + operation + '"') != std::string::npos ||
                    source.find("VINDREL_LOG(operation)") != std::string::npos)
            << entry->line << ": " << source;
    }
}

// Texts are compared exactly, so spellings such as "Nomral" and "Scen" are part of the expected
// output. No case initialises a camera, which is why both starts end in a refusal line.
const LineCase kLineCases[] = {
    {"MirrorOff", [](void*& g) { qr_set_preview_mirror(g, false); }, {{"MediaGateway::SetPreviewMirror", "0"}}},
    {"MirrorOnCpp", [](void*& g) { set_preview_mirror(g, true); }, {{"MediaGateway::SetPreviewMirror", "1"}}},
    {"EanOn", [](void*& g) { qr_set_ean_support(g, true); }, {{"MediaGateway::UpdateEAN", "EAN Support1"}}},
    {"EanOffCpp", [](void*& g) { set_ean_support(g, false); }, {{"MediaGateway::UpdateEAN", "EAN Support0"}}},
    {"TimeoutNegative", [](void*& g) { qr_set_timeout(g, -1); }, {{"MediaGateway::SetTimeout", "Set Timeout-1"}}},
    {"IntervalZero",
     [](void*& g) { qr_set_scan_interval(g, 0); },
     {{"MediaGateway::SetScanInterval", "Set Scen Interval: 0"}}},
    {"Brightness", [](void*& g) { qr_update_brightness(g, -64); }, {{"MediaGateway::UpdateBrighness", "-64"}}},
    {"CallbackC",
     [](void*& g) { qr_set_continous_mode_callback(g, NoteCode, &user); },
     {{"MediaGateway::SetContinousModeCallback", ""}}},
    {"CallbackCpp",
     [](void*& g) { set_continous_mode_cb(g, NoteCodeWide, &user); },
     {{"MediaGateway::SetContinousModeCallback", ""}}},
    {"VersionC",
     [](void*& g) {
         qr_get_current_version(g);
         // The release logs nothing: the two expected lines both come from the getter.
         qr_clear_db(g, 0);
     },
     {{"MediaGateway::GetSDKVersion", "Enter!!!"}, {"MediaGateway::GetSDKVersion", "Exit!!"}}},
    {"VersionCpp",
     [](void*& g) {
         std::string version;
         get_current_version(g, version);
     },
     {{"MediaGateway::GetSDKVersion", "Enter!!!"}, {"MediaGateway::GetSDKVersion", "Exit!!"}}},
    {"DataC",
     [](void*& g) {
         qr_get_barcode_data(g);
         qr_clear_db(g, 1);
     },
     {{"MediaGateway::GetBarCodeData", ""}}},
    {"FormatCpp",
     [](void*& g) {
         std::string format;
         get_barcode_format(g, format);
     },
     {{"MediaGateway::GetBarCodeFormat", ""}}},
    {"StopIdle", [](void*& g) { qr_stop(g); }, kStopLines},
    {"StopTwice",
     [](void*& g) {
         stop(g);
         qr_stop(g);
     },
     Twice(kStopLines)},
    {"DestroyC", [](void*& g) { g = qr_destroy_gateway(g); }, kStopLines},
    {"DestroyCpp", [](void*& g) { g = destroy_gateway(g); }, kStopLines},
    {"StartNormalRefused",
     [](void*& g) { qr_start_normal(g); },
     {{"MediaGateway::StartNormal", "Start Nomral"},
      {"MediaGateway::StartNormal", "No camera or decoder, scan not started"}}},
    {"StartContinousRefused",
     [](void*& g) { start_continous(g); },
     {{"MediaGateway::StartContinous", "Enter"},
      {"MediaGateway::StartContinous", "No camera or decoder, scan not started"}}},
};

INSTANTIATE_TEST_SUITE_P(Calls, LogLineLayout, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& p) { return p.param.name; });

// Binary and unsplit, so that spaces and newlines at the end of a line can be checked, which
// reading line by line would hide. A missing file gives an empty string.
std::string WholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Read while the library still holds the file open: each line is on disk as soon as it is written.
TEST(LogLineBytes, EmptyTextEndsInParenthesisSpaceAndEveryLineIsFlushed) {
    vtest::LogFolder folder;
    void* g = qr_create_gateway();
    qr_logs_enable(g, 1);
    std::string before = WholeFile(folder.LogPath());
    qr_set_continous_mode_callback(g, NoteCode, &user);
    std::string after = WholeFile(folder.LogPath());
    ASSERT_GT(after.size(), before.size());
    // The old bytes must still be there unchanged at the front, so the library appends and
    // rewrites nothing.
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    const std::string added = after.substr(before.size());
    // The header ends in a parenthesis and a space, then comes the empty text and the newline,
    // which makes these three bytes.
    EXPECT_EQ(added.substr(added.size() - 3), ") \n") << added;
    EXPECT_EQ(added.find('\n'), added.size() - 1) << "one line per statement";

    before = after;
    qr_set_timeout(g, 123);
    after = WholeFile(folder.LogPath());
    const std::string tail = ") Set Timeout123\n";
    // Strictly greater, because the 17 bytes of tail need the rest of the header in front of them.
    ASSERT_GT(after.size(), before.size() + tail.size());
    EXPECT_EQ(after.substr(after.size() - tail.size()), tail);
    qr_destroy_gateway(g);
}

} // namespace
