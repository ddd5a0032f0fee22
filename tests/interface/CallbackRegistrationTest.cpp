// Registrations that must be ignored leave no trace: a scan is the only place a
// callback shows through the exports, so these look at the gateway itself.
#include "LogFolder.h"
#include "gateway/MediaGateway.h"
#include "interface/QrCallback.h"
#include "vindrel/vindrel.h"
#include "vindrel/vindrel.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> calls; // "<callback>:<text>" per C callback call

void CallbackA(char* text, char*, void*) {
    calls.push_back(std::string("A:") + text);
}
void CallbackB(char* text, char*, void*) {
    calls.push_back(std::string("B:") + text);
}
void WideCallback(std::wstring, std::string, void*) {}

int userA = 0;
int userB = 0;

MediaGateway* AsGateway(void* handle) {
    return static_cast<MediaGateway*>(handle);
}

struct Ignored {
    const char* name;
    qr_continous_mode_callback callback;
    void* user;
};
void PrintTo(const Ignored& c, std::ostream* os) {
    *os << c.name;
}

class IgnoredCRegistration : public ::testing::TestWithParam<Ignored> {};

TEST_P(IgnoredCRegistration, KeepsGatewayAndProcessCallback) {
    void* first = qr_create_gateway();
    void* second = qr_create_gateway();
    qr_set_continous_mode_callback(first, CallbackA, &userA);

    qr_set_continous_mode_callback(second, GetParam().callback, GetParam().user);
    EXPECT_FALSE(AsGateway(second)->continousCallback);
    EXPECT_EQ(AsGateway(second)->callbackUser, nullptr);

    qr_set_continous_mode_callback(first, GetParam().callback, GetParam().user);
    EXPECT_TRUE(AsGateway(first)->continousCallback);
    EXPECT_EQ(AsGateway(first)->callbackUser, &userA);

    calls.clear();
    vindrel::ForwardToQrCallback(L"x", "QRCode", &userA);
    EXPECT_EQ(calls, std::vector<std::string>{"A:x"}) << "the process-wide C callback was replaced";
    qr_destroy_gateway(first);
    qr_destroy_gateway(second);
}

const Ignored kIgnored[] = {
    {"NullUser", CallbackB, nullptr},
    {"NullCallback", nullptr, &userB},
    {"BothNull", nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Kinds, IgnoredCRegistration, ::testing::ValuesIn(kIgnored),
                         [](const ::testing::TestParamInfo<Ignored>& p) { return p.param.name; });

TEST(CRegistration, LastRegisteredCallbackServesEveryGatewayWithItsOwnUser) {
    void* first = qr_create_gateway();
    void* second = qr_create_gateway();
    qr_set_continous_mode_callback(first, CallbackA, &userA);
    qr_set_continous_mode_callback(second, CallbackB, &userB);
    EXPECT_EQ(AsGateway(first)->callbackUser, &userA);
    EXPECT_EQ(AsGateway(second)->callbackUser, &userB);
    calls.clear();
    vindrel::ForwardToQrCallback(L"y", "QRCode", &userA);
    EXPECT_EQ(calls, std::vector<std::string>{"B:y"});
    qr_destroy_gateway(first);
    qr_destroy_gateway(second);
}

TEST(CppRegistration, NullUserRegistersNothing) {
    void* g = create_gateway();
    set_continous_mode_cb(g, WideCallback, nullptr);
    EXPECT_FALSE(AsGateway(g)->continousCallback);
    set_continous_mode_cb(g, WideCallback, &userA);
    set_continous_mode_cb(g, nullptr, &userB);
    EXPECT_TRUE(AsGateway(g)->continousCallback);
    EXPECT_EQ(AsGateway(g)->callbackUser, &userA);
    destroy_gateway(g);
}

// Both exports filter the null user before the gateway sees it; the gateway's own
// refusal still writes its line.
TEST(GatewayRegistration, IgnoredRegistrationStillWritesItsLine) {
    vtest::LogFolder folder;
    MediaGateway gateway;
    gateway.SetLogsOption(1);
    gateway.SetContinousModeCallback(WideCallback, nullptr);
    gateway.SetContinousModeCallback(nullptr, &userA);
    EXPECT_FALSE(gateway.continousCallback);
    EXPECT_EQ(gateway.callbackUser, nullptr);
    EXPECT_EQ(folder.TextsOf("MediaGateway::SetContinousModeCallback"), (std::vector<std::string>{"", ""}));
}

// Stop releases the registration along with the camera.
TEST(GatewayRegistration, StopForgetsTheCallback) {
    void* g = qr_create_gateway();
    qr_set_continous_mode_callback(g, CallbackA, &userA);
    ASSERT_TRUE(AsGateway(g)->continousCallback);
    qr_stop(g);
    EXPECT_FALSE(AsGateway(g)->continousCallback);
    EXPECT_EQ(AsGateway(g)->callbackUser, nullptr);
    qr_destroy_gateway(g);
}

} // namespace
