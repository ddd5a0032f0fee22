// The C host of c_locale_host.c, run under the preloaded webcam showing a QR code
// with a non-ASCII text: UTF-8 exports give the text in every locale, the locale's
// exports give it only in a UTF-8 locale.
#include "ChildProcess.h"
#include "TestPictures.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

TEST(CLocaleHost, Utf8ExportsGiveTheTextInEveryLocale) {
    char folder[] = "/tmp/vindrel-c-locale-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string picture = std::string(folder) + "/qr.png";
    ASSERT_TRUE(cv::imwrite(picture, vtest::NonAsciiFrame()));
    const std::string utf8 = vtest::Utf8(vtest::NonAsciiText());
    struct Case {
        const char* locale;
        std::string localeText;
    } cases[] = {{"C", ""}, {"C.UTF-8", utf8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // The environment names a UTF-8 locale: a C program that never calls setlocale stays in "C" anyway.
        const std::string command = "env LD_PRELOAD=" VWEBCAM_PRELOAD_PATH " VWEBCAM_IMAGES=" + picture +
                                    " VWEBCAM_FPS=30 XDG_STATE_HOME=" + folder +
                                    " LC_ALL=C.UTF-8 " C_LOCALE_HOST_PATH " " + c.locale + " '" + utf8 + "' '" +
                                    c.localeText + "' 2>&1";
        // Two short scans: seconds, even on a busy machine.
        const vtest::ChildOutcome o = vtest::RunShell(command, std::chrono::seconds(30));
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(o.out, "c_locale_host: all checks passed\n");
    }
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

} // namespace
