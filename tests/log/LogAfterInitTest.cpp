// An init switches the log off but keeps its file open; switching on again must keep
// writing into the log file at its place, also when the one held open is gone.
#include "LogCursor.h"
#include "LogFolder.h"
#include "vindrel/vindrel.h"
#include "virtual_webcam.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct AfterInitCase {
    const char* name;
    int option;
    std::vector<std::string> texts; // SetLogsOption lines this call leaves in the file
    bool onAfter;
};
void PrintTo(const AfterInitCase& c, std::ostream* os) {
    *os << c.name;
}

// Logging switched on, then an init on virtual camera 0 switched it off.
class AfterInitRig : public ::testing::Test {
protected:
    void SetUp() override {
        vwebcam::Reset();
        vwebcam::AddDevice(0);
        gateway = qr_create_gateway();
        qr_logs_enable(gateway, 1);
        ASSERT_EQ(qr_gateway_try_init(gateway, 7, false, false, 0, 0, 0, 0, 0), 0);
    }
    void TearDown() override {
        qr_destroy_gateway(gateway);
        vwebcam::Reset();
    }

    vtest::LogFolder folder;
    vtest::LogCursor cursor{folder};
    void* gateway = nullptr;
};

class LogAfterInit : public AfterInitRig, public ::testing::WithParamInterface<AfterInitCase> {};

TEST_P(LogAfterInit, SwitchFromOffWithTheFileStillOpen) {
    const AfterInitCase& c = GetParam();
    // The init's own settings line came before it switched the log off.
    EXPECT_EQ(folder.TextsOf("MediaGateway::SetTimeout"), std::vector<std::string>{"Set Timeout7"});
    cursor.TakeLines();
    qr_set_timeout(gateway, 1);
    EXPECT_TRUE(cursor.TakeLines().empty()) << "the log is off after an init";

    qr_logs_enable(gateway, c.option);
    std::vector<std::string> texts;
    for (const vtest::LogEntry& entry : cursor.TakeEntries()) {
        EXPECT_EQ(entry.operation, "MediaGateway::SetLogsOption");
        texts.push_back(entry.text);
    }
    EXPECT_EQ(texts, c.texts);

    qr_set_timeout(gateway, 2);
    const std::vector<std::string> probe = cursor.TakeOpsAndTexts();
    EXPECT_EQ(!probe.empty(), c.onAfter);
    if (c.onAfter) {
        EXPECT_EQ(probe, std::vector<std::string>{"MediaGateway::SetTimeout|Set Timeout2"});
    }
    // Whatever the option, a plain enable afterwards gets the log going again.
    qr_logs_enable(gateway, 1);
    qr_set_timeout(gateway, 3);
    const std::vector<std::string> last = cursor.TakeOpsAndTexts();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), "MediaGateway::SetTimeout|Set Timeout3");
}

const AfterInitCase kAfterInitCases[] = {
    {"On", 1, {"Exit!!"}, true},
    {"Off", 0, {}, false},
    {"Other", 2, {}, false},
};

INSTANTIATE_TEST_SUITE_P(Options, LogAfterInit, ::testing::ValuesIn(kAfterInitCases),
                         [](const ::testing::TestParamInfo<AfterInitCase>& p) { return p.param.name; });

// The file held open was removed, or the state folder is another one now: switching on
// writes at the log's place, not into a file nobody can read any more.
struct GoneCase {
    const char* name;
    bool onBefore;       // switched on again before the file went, else still off after the init
    bool newStateFolder; // XDG_STATE_HOME names another folder, else the file is removed
};
void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.name;
}

class LogFileGone : public AfterInitRig, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(LogFileGone, NextEnableWritesAtTheLogsPlace) {
    const GoneCase& c = GetParam();
    if (c.onBefore) {
        qr_logs_enable(gateway, 1);
    }
    ASSERT_TRUE(folder.LogExists());
    std::optional<vtest::LogFolder> other;
    if (c.newStateFolder) {
        other.emplace();
    } else {
        std::filesystem::remove(folder.LogPath());
    }
    const vtest::LogFolder& place = other ? *other : folder;

    qr_logs_enable(gateway, 1);
    qr_set_timeout(gateway, 5);

    EXPECT_EQ(place.TextsOf("MediaGateway::SetLogsOption"), std::vector<std::string>{"Exit!!"});
    EXPECT_EQ(place.TextsOf("MediaGateway::SetTimeout"), std::vector<std::string>{"Set Timeout5"});
}

const GoneCase kGoneCases[] = {
    {"RemovedWhileOffAfterInit", false, false},
    {"RemovedWhileOn", true, false},
    {"OtherStateFolderAfterInit", false, true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, LogFileGone, ::testing::ValuesIn(kGoneCases),
                         [](const ::testing::TestParamInfo<GoneCase>& p) { return p.param.name; });

} // namespace
