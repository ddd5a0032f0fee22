// A setuid host: the caller's environment must not choose where the log goes. The host
// program is made setuid to "nobody" (whose home does not exist), so only a log placed
// through HOME or XDG_STATE_HOME could be written at all. Host and library are copied
// into a folder of their own, since nobody may not be able to enter the build tree.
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

// Whether every folder above `path` lets others through, as the setuid-nobody host needs.
bool OthersCanReach(const fs::path& path) {
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (folder == folder.root_path()) {
            break;
        }
    }
    return true;
}

TEST_P(PrivilegedHost, LogGoesWhereTheEnvironmentSaysOnlyWithoutPrivileges) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "making a setuid program needs root and a \"nobody\" user";
    }
    std::string pattern = (fs::temp_directory_path() / "vindrel-setuid-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    if (GetParam().setuid && !OthersCanReach(root)) {
        fs::remove_all(root);
        GTEST_SKIP() << "SKIPPED LOUDLY: other users cannot enter the folders above " << root
                     << "; set TMPDIR to a folder they can reach";
    }
    const fs::path host = root / "host";
    fs::copy_file(VINDREL_PRIVILEGED_HOST, host);
    const fs::path library = root / "libVindrel.so.1";
    fs::copy_file(VINDREL_LIBRARY_FILE, library);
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

    const std::string command = "env HOME=" + home.string() + " XDG_STATE_HOME=" + state.string() + " " +
                                host.string() + " " + library.string() + " 2>&1";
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
