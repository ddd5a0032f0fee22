// qr_logs_enable from every reachable state of the log, read back from the file.
#include "LogCursor.h"
#include "LogFolder.h"
#include "vindrel/vindrel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

enum class Before {
    OffNeverOpened, // as loaded
    OnOpen,         // after an enable
    OffClosed,      // after an enable and a disable
};

struct SwitchCase {
    const char* name;
    Before before;
    int option;
    std::vector<std::string> texts; // SetLogsOption lines this call leaves in the file
    bool onAfter;
};
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class LogSwitch : public ::testing::TestWithParam<SwitchCase> {
protected:
    void SetUp() override {
        gateway = qr_create_gateway();
        ASSERT_NE(gateway, nullptr);
    }
    void TearDown() override { qr_destroy_gateway(gateway); }

    void Reach(Before state) {
        if (state == Before::OnOpen || state == Before::OffClosed) {
            qr_logs_enable(gateway, 1);
        }
        if (state == Before::OffClosed) {
            qr_logs_enable(gateway, 0);
        }
    }

    vtest::LogFolder folder;
    vtest::LogCursor cursor{folder};
    void* gateway = nullptr;
};

TEST_P(LogSwitch, WritesOnlyWhileOnAndLeavesTheExpectedState) {
    const SwitchCase& c = GetParam();
    Reach(c.before);
    qr_set_timeout(gateway, 11);
    const std::vector<std::string> earlier = folder.Lines();
    cursor.TakeLines();

    qr_logs_enable(gateway, c.option);
    std::vector<std::string> texts;
    for (const vtest::LogEntry& entry : cursor.TakeEntries()) {
        EXPECT_EQ(entry.operation, "MediaGateway::SetLogsOption");
        EXPECT_EQ(entry.file, "MediaGateway.cpp");
        texts.push_back(entry.text);
    }
    EXPECT_EQ(texts, c.texts);

    // Whether a later line reaches the file tells the state; what was there stays.
    qr_set_timeout(gateway, 22);
    const std::vector<std::string> probe = folder.TextsOf("MediaGateway::SetTimeout");
    const bool written = !probe.empty() && probe.back() == "Set Timeout22";
    EXPECT_EQ(written, c.onAfter);
    const std::vector<std::string> now = folder.Lines();
    ASSERT_GE(now.size(), earlier.size());
    EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(earlier.size())),
              earlier);
    if (c.before == Before::OffNeverOpened && !c.onAfter) {
        EXPECT_FALSE(folder.LogExists());
    }
}

const SwitchCase kSwitchCases[] = {
    {"OffOn", Before::OffNeverOpened, 1, {"Exit!!"}, true},
    {"OffOff", Before::OffNeverOpened, 0, {}, false},
    {"OffOther", Before::OffNeverOpened, 2, {}, false},
    {"OnOn", Before::OnOpen, 1, {"1", "Start Logs", "Exit!!"}, true},
    {"OnOff", Before::OnOpen, 0, {"0", "Stop Logs"}, false},
    {"OnOther", Before::OnOpen, 2, {"2", "Do nothing, Exit!!", "Exit!!"}, true},
    {"OnNegative", Before::OnOpen, -1, {"-1", "Do nothing, Exit!!", "Exit!!"}, true},
    {"ClosedOn", Before::OffClosed, 1, {"Exit!!"}, true},
    {"ClosedOff", Before::OffClosed, 0, {}, false},
    {"ClosedOther", Before::OffClosed, 2, {}, false},
};

INSTANTIATE_TEST_SUITE_P(States, LogSwitch, ::testing::ValuesIn(kSwitchCases),
                         [](const ::testing::TestParamInfo<SwitchCase>& p) { return p.param.name; });

// The entry line carries the option as its whole text: the line ends in ") <option>".
TEST(LogSwitchLine, EntryLineEndsWithTheOption) {
    vtest::LogFolder folder;
    void* gateway = qr_create_gateway();
    qr_logs_enable(gateway, 1);
    qr_logs_enable(gateway, 7);
    const std::vector<std::string> lines = folder.Lines();
    ASSERT_EQ(lines.size(), 4u); // Exit!!, then 7, Do nothing, Exit!!
    EXPECT_EQ(lines[1].substr(lines[1].size() - 3), ") 7") << lines[1];
    qr_destroy_gateway(gateway);
}

// Many switches in one process: every "on" period lands in the one file, in order.
TEST(LogSwitchLine, RepeatedSwitchingAppendsEveryOnPeriod) {
    vtest::LogFolder folder;
    void* gateway = qr_create_gateway();
    for (int round = 0; round < 5; ++round) {
        qr_logs_enable(gateway, 1);
        qr_set_scan_interval(gateway, round);
        qr_logs_enable(gateway, 0);
        qr_set_scan_interval(gateway, 100 + round); // off: dropped
    }
    const std::vector<std::string> expected = {"Set Scen Interval: 0", "Set Scen Interval: 1", "Set Scen Interval: 2",
                                               "Set Scen Interval: 3", "Set Scen Interval: 4"};
    EXPECT_EQ(folder.TextsOf("MediaGateway::SetScanInterval"), expected);
    qr_destroy_gateway(gateway);
}

} // namespace
