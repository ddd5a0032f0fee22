// What a host that loads the library at run time gets mapped into itself: reading a
// picture file brings none of the capture, window and codec libraries; a camera brings
// the module that holds them, and a module that cannot be loaded is a status with its
// name and the loader's reason, not an abort.
#include "ChildProcess.h"
#include "TestPictures.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class LightHost : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vindrel-light-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        picture = folder / "qr.png";
        ASSERT_TRUE(cv::imwrite(picture.string(), vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"light")));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The host's whole output, stderr included, with the log kept in the test's folder;
    // run from folder `from` when one is given.
    std::string Run(const std::string& environment, const std::string& library, const std::string& arguments,
                    const std::string& from = "", const std::string& host = LIGHT_HOST_PATH) {
        const std::string command = (from.empty() ? "" : "cd '" + from + "' && ") +
                                    "env XDG_STATE_HOME=" + folder.string() + " " + environment + " " + host + " '" +
                                    library + "' " + arguments + " 2>&1";
        const vtest::ChildOutcome outcome = vtest::RunShell(command, std::chrono::seconds(30));
        EXPECT_EQ(outcome.status, 0) << outcome.out;
        return outcome.out;
    }

    fs::path folder;
    fs::path picture;
};

#ifdef VWEBCAM_PRELOAD_PATH
// Under the preloaded webcam, which cannot be combined with the sanitizer runtimes.
TEST_F(LightHost, ACameraHostGetsTheModuleAtItsFirstInit) {
    const std::string environment =
        "LD_PRELOAD=" VWEBCAM_PRELOAD_PATH " VWEBCAM_IMAGES=" + picture.string() + " VWEBCAM_FPS=30";
    const fs::path library = VINDREL_LIBRARY_PATH;
    // Loaded by its path, or by one relative to the host's folder: the module is found beside it.
    for (const auto& [name, from] : {std::pair{library.string(), std::string()},
                                     std::pair{"./" + library.filename().string(), library.parent_path().string()}}) {
        SCOPED_TRACE(name);
        const std::string out = Run(environment, name, "camera 0", from);
        // With the module come the capture libraries, and nothing of it before.
        EXPECT_EQ(out.rfind("before=0 init=0 error=\n", 0), 0u) << out;
        EXPECT_NE(out.find("\nmapped libopencv_videoio.so"), std::string::npos) << out;
        EXPECT_EQ(out.substr(out.size() - 9), "module=1\n") << out;
    }
}
#else
TEST_F(LightHost, ReadingAPictureFileMapsNoCameraWindowOrCodecLibrary) {
    EXPECT_EQ(Run("", VINDREL_LIBRARY_PATH, "picture " + picture.string()), "read=1 text=light\nmodule=0\n");
}

// The module's name and the loader's own words, through the status export; nothing on
// stderr.
TEST_F(LightHost, AModuleThatCannotBeLoadedIsStatusThreeWithItsNameAndTheReason) {
    const fs::path notAModule = folder / "not-a-module.so";
    std::ofstream(notAModule) << std::string(200, 'x'); // longer than an ELF header
    const fs::path alone = folder / "alone";
    fs::create_directory(alone);
    fs::copy_file(VINDREL_LIBRARY_PATH, alone / "libVindrel.so.1");
    struct Case {
        const char* what;
        std::string environment;
        std::string library;
        std::string reason; // in the loader's words
    } cases[] = {
        {"override naming no shared object", "VINDREL_MEDIA_MODULE=" + notAModule.string(), VINDREL_LIBRARY_PATH,
         notAModule.string() + ": invalid ELF header"},
        {"override naming no file", "VINDREL_MEDIA_MODULE=" + (folder / "gone.so").string(), VINDREL_LIBRARY_PATH,
         (folder / "gone.so").string() + ": cannot open shared object file: No such file or directory"},
        {"library without its module", "", (alone / "libVindrel.so.1").string(),
         (alone / "libVindrel-media.so.1").string() + ": cannot open shared object file: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = "the camera and window module libVindrel-media.so.1 could not be loaded: " + c.reason;
        EXPECT_EQ(Run(c.environment, c.library, "camera 0"), "before=0 init=3 error=" + error + "\nmodule=0\n");
        // The throwing export: as for a camera that cannot be opened, the reason on stderr.
        EXPECT_EQ(Run(c.environment, c.library, "", "", THROWING_HOST_PATH), "Vindrel: " + error + "\ncaught=0\n");
    }
}
#endif

} // namespace
