// Where the log file lives, which folders it brings, and what gets in its way.
#include "LogFolder.h"
#include "LogCursor.h"
#include "vindrel/vindrel.h"
#include "vindrel/vindrel.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Points the log location at scratch folders, makes gateway calls through the C and C++ interfaces
// and then looks at what is on disk. A test first builds a vtest::LogFolder, arranges folders,
// links or environment variables below its state folder, and only then creates the gateway and
// switches the log on with option 1. That call opens the file and writes the first line itself, so
// a following qr_set_timeout gives the second. Environment, umask and current directory belong to
// the whole process, so these tests must not share a process with others running at the same time.
const char* const kRelativeLogPath = "Kestavel/Log/kestavel_logger.txt";

// The is_directory test must come first, since is_empty throws for a path that does not exist. A
// missing folder therefore counts as false, not as empty.
bool IsEmptyFolder(const fs::path& folder) {
    return fs::is_directory(folder) && fs::is_empty(folder);
}

// A file that cannot be opened gives an empty list, so a missing log shows up as a failed size
// check in the caller.
std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Everything a host can do without a camera, none of it enabling the log.
void UseWithoutEnabling() {
    for (int round = 0; round < 3; ++round) {
        void* g = qr_create_gateway();
        qr_set_timeout(g, 3);
        qr_set_scan_interval(g, 0);
        qr_set_ean_support(g, true);
        qr_set_preview_mirror(g, false);
        qr_update_brightness(g, 10);
        qr_logs_enable(g, 0);
        // Neither 0 nor 2 switches the log on. Option 1 must stay out of this function, or the
        // tests that call it lose their meaning.
        qr_logs_enable(g, 2);
        qr_clear_db(g, 0);
        qr_get_current_version(g);
        qr_clear_db(g, 0);
        qr_get_barcode_data(g);
        qr_get_barcode_format(g);
        qr_start_normal(g);
        qr_start_continous(g);
        qr_stop(g);
        qr_destroy_gateway(g);

        void* h = create_gateway();
        std::string version;
        get_current_version(h, version);
        set_timeout(h, 1);
        logs_enable(h, 0);
        stop(h);
        destroy_gateway(h);
    }
}

TEST(LogLocation, MissingStateFolderIsCreatedPrivate) {
    vtest::LogFolder folder;
    const fs::path state = fs::path(folder.StateFolder()) / "state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    // With no umask the modes on disk are the ones the library asked for. Under a umask of 077,
    // folders requested with 0777 would also end up as 0700 and the check would prove nothing.
    const mode_t previous = umask(0);
    void* g = qr_create_gateway();
    qr_logs_enable(g, 1);
    // Restored before the first ASSERT, which leaves the test at once when it fails.
    umask(previous);

    for (const fs::path& made : {state, state / "Kestavel", state / "Kestavel/Log"}) {
        struct stat info {};
        ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
        // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so
        // 02700 would fail as well as 0755.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    }
    const std::vector<std::string> lines = ReadLines(state / kRelativeLogPath);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("MediaGateway::SetLogsOption"), std::string::npos);
    qr_destroy_gateway(g);
}

// Whoever can write in the state folder must not steer the log elsewhere with a link: a
// privileged host would create or append to a file of their choosing.
struct LinkCase {
    const char* name;
    const char* link;   // below the state folder
    const char* target; // below the elsewhere folder; what the link points at
};
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class LogLinkRefused : public ::testing::TestWithParam<LinkCase> {};

// Plants the link before the gateway exists, runs a short log session, then checks the target
// folder for changed content and for new entries.
TEST_P(LogLinkRefused, NothingIsWrittenThroughIt) {
    vtest::LogFolder folder;
    const fs::path state = folder.StateFolder();
    // A sibling of the state folder: a state folder named abc gives abc/../abc-elsewhere.
    const fs::path elsewhere = state / ".." / (state.filename().string() + "-elsewhere");
    fs::create_directories(elsewhere);
    // Makes just the folders above the link, because create_symlink throws if the link's own name
    // is taken. The File case gets Kestavel/Log as a real folder, the TopFolder case nothing
    // beyond the state folder.
    fs::create_directories((state / GetParam().link).parent_path());
    {
        std::ofstream victim(elsewhere / "victim.txt");
        victim << "precious\n";
    }
    fs::create_symlink(elsewhere / GetParam().target, state / GetParam().link);

    void* g = qr_create_gateway();
    qr_logs_enable(g, 1);
    qr_set_timeout(g, 4);
    qr_destroy_gateway(g);

    // Catches the File case, where following the link would append log lines after "precious".
    EXPECT_EQ(ReadLines(elsewhere / "victim.txt"), std::vector<std::string>{"precious"});
    std::vector<std::string> found;
    // Catches the two folder cases. Following the TopFolder link, for instance, would leave Log
    // and kestavel_logger.txt in here.
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere)) {
        found.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(found, std::vector<std::string>{"victim.txt"});
    fs::remove_all(elsewhere);
}

INSTANTIATE_TEST_SUITE_P(Links, LogLinkRefused,
                         ::testing::Values(LinkCase{"File", kRelativeLogPath, "victim.txt"},
                                           LinkCase{"LogFolder", "Kestavel/Log", "."},
                                           LinkCase{"TopFolder", "Kestavel", "."}),
                         [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

struct NonAbsoluteCase {
    const char* name;
    const char* value; // nullptr: unset
};
void PrintTo(const NonAbsoluteCase& c, std::ostream* os) {
    *os << c.name;
}

class LogLocationFallback : public ::testing::TestWithParam<NonAbsoluteCase> {};

// Each value must send the log to .local/state below HOME. The current directory is an empty
// folder of its own, so a relative value that was used after all would leave relative/state there.
TEST_P(LogLocationFallback, UsesHomeLocalStateWhenXdgStateHomeIsNotAbsolute) {
    vtest::LogFolder folder;
    const fs::path root = folder.StateFolder();
    const fs::path home = root / "home";
    const fs::path cwd = root / "cwd";
    fs::create_directories(home);
    fs::create_directories(cwd);
    setenv("HOME", home.c_str(), 1);
    if (GetParam().value == nullptr) {
        unsetenv("XDG_STATE_HOME");
    } else {
        setenv("XDG_STATE_HOME", GetParam().value, 1);
    }
    ASSERT_EQ(chdir(cwd.c_str()), 0);

    void* g = qr_create_gateway();
    qr_logs_enable(g, 1);
    qr_set_timeout(g, 5);
    const std::vector<std::string> lines = ReadLines(home / ".local/state" / kRelativeLogPath);
    // One line from the enable and one from qr_set_timeout; the assert also guards the access to
    // lines[1].
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Set Timeout5"), std::string::npos);
    EXPECT_TRUE(IsEmptyFolder(cwd)) << "a relative XDG_STATE_HOME must not be used";
    qr_destroy_gateway(g);
    // Steps out of the test's own folder so that the process does not stay in it afterwards.
    ASSERT_EQ(chdir(root.parent_path().c_str()), 0);
}

const NonAbsoluteCase kNonAbsolute[] = {
    {"Unset", nullptr},
    {"Empty", ""},
    {"Relative", "relative/state"},
};

INSTANTIATE_TEST_SUITE_P(Values, LogLocationFallback, ::testing::ValuesIn(kNonAbsolute),
                         [](const ::testing::TestParamInfo<NonAbsoluteCase>& p) { return p.param.name; });

// A host that never switches the log on leaves no trace on disk, wherever the log would go.
TEST(LogNeverEnabled, NoFolderAndNoFileUnderXdgStateHome) {
    vtest::LogFolder folder;
    UseWithoutEnabling();
    EXPECT_TRUE(IsEmptyFolder(folder.StateFolder()));
}

// Without XDG_STATE_HOME the log would go below HOME, so that is the folder to watch here.
TEST(LogNeverEnabled, NoFolderAndNoFileUnderHome) {
    vtest::LogFolder folder;
    const fs::path home = fs::path(folder.StateFolder()) / "home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    UseWithoutEnabling();
    EXPECT_TRUE(IsEmptyFolder(home));
}

TEST(LogFile, ExistingContentIsKeptAndNewLinesAppended) {
    vtest::LogFolder folder;
    fs::create_directories(fs::path(folder.LogPath()).parent_path());
    {
        std::ofstream earlier(folder.LogPath());
        earlier << "from an earlier run\nsecond earlier line\n";
    }
    void* g = qr_create_gateway();
    qr_logs_enable(g, 1);
    qr_set_timeout(g, 9);
    // Read through the folder and not a LogCursor, which would report the two earlier lines as
    // malformed because they carry no header.
    const std::vector<std::string> lines = folder.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "from an earlier run");
    EXPECT_EQ(lines[1], "second earlier line");
    EXPECT_EQ(vtest::ParseLogLine(lines[2])->text, "Exit!!");
    EXPECT_EQ(vtest::ParseLogLine(lines[3])->text, "Set Timeout9");
    qr_destroy_gateway(g);
}

// Each open forms the folders anew: a host may delete them between two log sessions.
TEST(LogFile, FoldersRemovedWhileOffAreMadeAgainAtTheNextEnable) {
    vtest::LogFolder folder;
    void* g = qr_create_gateway();
    qr_logs_enable(g, 1);
    qr_logs_enable(g, 0);
    ASSERT_TRUE(folder.LogExists());
    // The first session's "Exit!!" line goes with the folders, so the single one found below must
    // come from the second enable.
    fs::remove_all(fs::path(folder.StateFolder()) / "Kestavel");

    qr_logs_enable(g, 1);
    qr_set_timeout(g, 4);
    EXPECT_EQ(folder.TextsOf("MediaGateway::SetLogsOption"), std::vector<std::string>{"Exit!!"});
    EXPECT_EQ(folder.TextsOf("MediaGateway::SetTimeout"), std::vector<std::string>{"Set Timeout4"});
    qr_destroy_gateway(g);
}

// Something that is not a folder (or not a file) where the log path needs one.
struct Obstacle {
    const char* name;
    const char* path; // below the state folder
    bool isFolder;
};
void PrintTo(const Obstacle& c, std::ostream* os) {
    *os << c.name;
}

class LogObstacle : public ::testing::TestWithParam<Obstacle> {};

// Blocks one level of the log path, tries to log twice, then clears the way. Lines from the
// blocked time must be lost for good, not kept and written later.
TEST_P(LogObstacle, FailedOpenDropsLinesAndALaterEnableRecovers) {
    vtest::LogFolder folder;
    vtest::LogCursor cursor(folder);
    const fs::path obstacle = fs::path(folder.StateFolder()) / GetParam().path;
    fs::create_directories(obstacle.parent_path());
    if (GetParam().isFolder) {
        fs::create_directories(obstacle);
    } else {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the gateway runs.
        std::ofstream(obstacle) << "not a folder\n";
    }

    void* g = qr_create_gateway();
    qr_logs_enable(g, 1);
    qr_set_timeout(g, 1);
    qr_stop(g);
    qr_logs_enable(g, 1); // still blocked
    qr_set_timeout(g, 2);
    // Asks for a regular file and not for mere existence, because in the LogFileIsAFolder case the
    // path exists as a folder.
    EXPECT_FALSE(fs::is_regular_file(folder.LogPath()));

    fs::remove_all(obstacle);
    qr_logs_enable(g, 1);
    qr_set_timeout(g, 3);
    // The cursor has read nothing so far, so this is the whole file. "Set Timeout1", "Set
    // Timeout2" and the lines of qr_stop must all be absent.
    EXPECT_EQ(cursor.TakeOpsAndTexts(), (std::vector<std::string>{"MediaGateway::SetLogsOption|Exit!!",
                                                                  "MediaGateway::SetTimeout|Set Timeout3"}));
    qr_destroy_gateway(g);
}

const Obstacle kObstacles[] = {
    {"KestavelIsAFile", "Kestavel", false},
    {"LogIsAFile", "Kestavel/Log", false},
    {"LogFileIsAFolder", "Kestavel/Log/kestavel_logger.txt", true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, LogObstacle, ::testing::ValuesIn(kObstacles),
                         [](const ::testing::TestParamInfo<Obstacle>& p) { return p.param.name; });

} // namespace
