// Numbers in log lines do not follow a locale the host makes global.
#include "LogCursor.h"
#include "LogFolder.h"
#include "vindrel/vindrel.h"

#include <gtest/gtest.h>

#include <locale>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The host's global C++ locale for the test's duration.
class GlobalLocale {
public:
    // std::locale::global returns the locale it replaces, so this one call installs the new locale
    // and keeps the old one for the destructor.
    explicit GlobalLocale(const std::locale& locale) : previous(std::locale::global(locale)) {}
    ~GlobalLocale() { std::locale::global(previous); }
    GlobalLocale(const GlobalLocale&) = delete;
    GlobalLocale& operator=(const GlobalLocale&) = delete;

private:
    std::locale previous;
};

TEST(LogLocale, NumbersStayUngroupedUnderAGroupingGlobalLocale) {
    std::locale grouping;
    try {
        grouping = std::locale("en_US.UTF-8");
    } catch (const std::runtime_error&) {
        FAIL() << "locale en_US.UTF-8 is not installed (package locales-all)";
    }
    std::ostringstream probe;
    probe.imbue(grouping);
    probe << 1234567;
    ASSERT_EQ(probe.str(), "1,234,567") << "the locale must group digits for this test to mean anything";

    vtest::LogFolder folder;
    vtest::LogCursor cursor(folder);
    // Installed before the gateway exists, so streams the library builds from here on start with
    // the grouping locale unless they imbue another.
    const GlobalLocale host(grouping);
    void* g = qr_create_gateway();
    qr_logs_enable(g, 1);
    // Drops what the enable call wrote, leaving only the lines of the four calls below.
    cursor.TakeLines();

    qr_set_timeout(g, 1000);
    qr_set_scan_interval(g, 1234567);
    qr_update_brightness(g, -25000);
    qr_logs_enable(g, 4096);

    const std::vector<std::string> lines = cursor.TakeLines();
    // The digits-only groups also reject a header number with separators, such as (12,345).
    const std::regex header(R"(^Thread:\(\d+\) MediaGateway\.cpp MediaGateway::\w+ \(\d+\) .*)");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, header)) << line;
    }
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        // The text starts after the last ") " of the line, so a logged text must not contain that
        // pair itself.
        texts.push_back(line.substr(line.rfind(") ") + 2));
    }
    // Grouping would turn these into 1,234,567 and -25,000. The option 4096 accounts for the last
    // three lines.
    EXPECT_EQ(texts, (std::vector<std::string>{"Set Timeout1000", "Set Scen Interval: 1234567", "-25000", "4096",
                                               "Do nothing, Exit!!", "Exit!!"}));
    qr_destroy_gateway(g);
}

} // namespace
