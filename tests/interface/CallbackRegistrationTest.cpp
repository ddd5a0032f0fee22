// The gateway's own refusal of a registration without a user: both exports filter such
// registrations before the gateway sees them, so only the gateway itself shows it.
#include "LogFolder.h"
#include "gateway/MediaGateway.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void WideCallback(std::wstring, std::string, void*) {}

int user = 0;

TEST(GatewayRegistration, IgnoredRegistrationStillWritesItsLine) {
    vtest::LogFolder folder;
    MediaGateway gateway;
    gateway.SetLogsOption(1);
    gateway.SetContinousModeCallback(WideCallback, nullptr);
    gateway.SetContinousModeCallback(nullptr, &user);
    EXPECT_FALSE(gateway.continousCallback);
    EXPECT_EQ(gateway.callbackUser, nullptr);
    EXPECT_EQ(folder.TextsOf("MediaGateway::SetContinousModeCallback"), (std::vector<std::string>{"", ""}));
}

} // namespace
