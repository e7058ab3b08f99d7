#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverMachine.h"
#include "LogCapture.h"
#include "Netns.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/NdisPing.h"
#include "duzAviv/Packet.h"

namespace {

using testing_support::Netns;

constexpr unsigned short kEthTypeIPv4 = 0x0800;
constexpr unsigned int kEchoWaitMs = 3000;

class NdisDriverFrames : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        machine_.reset(new driver_tests::DriverMachine);
        net_.reset(new Netns);
        inside_.reset(new Netns::Enter(net_->local()));
    }
    void TearDown() override {
        inside_.reset();
        net_.reset();
        machine_.reset();
    }

    const Netns::End& local() const { return net_->local(); }
    const Netns::End& peer() const { return net_->peer(); }

    std::unique_ptr<driver_tests::DriverMachine> machine_;
    std::unique_ptr<Netns> net_;
    std::unique_ptr<Netns::Enter> inside_;
};

TEST_F(NdisDriverFrames, PingIsAnsweredByThePeersStack) {
    duzAviv::NdisDriver driver(false, false, true);
    ASSERT_TRUE(driver.IsInstalled());
    ASSERT_TRUE(driver.BindToDevice(local().iface.c_str()));
    ASSERT_TRUE(driver.SetEthType(kEthTypeIPv4));

    duzAviv::Ping ping{duzAviv::Ping::DriverHandle(&driver)};
    std::vector<unsigned char> payload(32);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(ping.Send(local().mac.c_str(), peer().mac.c_str(), local().ipv4.c_str(), peer().ipv4.c_str(),
                          payload.data(), static_cast<unsigned int>(payload.size()), kEchoWaitMs, 0x1234, 7));
    ASSERT_TRUE(ping.ReceivedResponse());
    ASSERT_EQ(ping.ReceivedDataSize(), payload.size());
    EXPECT_EQ(std::vector<unsigned char>(ping.ReceivedData(), ping.ReceivedData() + ping.ReceivedDataSize()), payload);
}

}  // namespace
