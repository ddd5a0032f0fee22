// A setuid host: the caller's environment must not choose where the log goes. The host
// program is made setuid to "nobody" (whose home does not exist), so only a log placed
// through HOME or XDG_STATE_HOME could be written at all.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct PrivilegeCase {
    const char* name;
    bool setuid;
    const char* secure; // what the host says of itself
    bool logWritten;    // into the folders the environment names
};

void PrintTo(const PrivilegeCase& c, std::ostream* os) {
    *os << c.name;
}

class PrivilegedHost : public ::testing::TestWithParam<PrivilegeCase> {};

TEST_P(PrivilegedHost, LogGoesWhereTheEnvironmentSaysOnlyWithoutPrivileges) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "making a setuid program needs root and a \"nobody\" user";
    }
    std::string pattern = (fs::temp_directory_path() / "vindrel-setuid-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path host = root / "host";
    fs::copy_file(VINDREL_PRIVILEGED_HOST, host);
    const fs::path state = root / "state";
    const fs::path home = root / "home";
    for (const fs::path& folder : {root, state, home}) {
        fs::create_directories(folder);
        // Anyone may write here, so only the library's choice keeps the log out.
        chmod(folder.c_str(), 0777);
    }
    if (GetParam().setuid) {
        ASSERT_EQ(chown(host.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(chmod(host.c_str(), 04755), 0);
    }

    const std::string command =
        "env HOME=" + home.string() + " XDG_STATE_HOME=" + state.string() + " " + host.string() + " 2>&1";
    // Creates a gateway and logs a line: a second at most.
    const vtest::ChildOutcome run = vtest::RunShell(command, std::chrono::seconds(30));

    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), std::string(GetParam().secure) + "\n") << run.out;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(fs::exists(state / "Kestavel/Log/kestavel_logger.txt"), GetParam().logWritten);
    EXPECT_TRUE(fs::is_empty(home));
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PrivilegedHost,
                         ::testing::Values(PrivilegeCase{"Plain", false, "secure 0", true},
                                           PrivilegeCase{"SetuidNobody", true, "secure 1", false}),
                         [](const ::testing::TestParamInfo<PrivilegeCase>& p) { return std::string(p.param.name); });

} // namespace
