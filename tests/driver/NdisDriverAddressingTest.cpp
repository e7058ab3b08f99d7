#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DriverMachine.h"
#include "Netns.h"
#include "duzAviv/NdisDriver.h"

// What the system's own IPv4 stack holds for the bound adapter, through a connection: its IPv4 address.
namespace {

using testing_support::Netns;

std::string textOf(const zol::String& text) { return text.getUTF8String().c_str(); }

class NdisDriverAddressing : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        machine_.reset(new driver_tests::DriverMachine);
        net_.reset(new Netns);
        inside_.reset(new Netns::Enter(net_->local()));
        driver_.reset(new duzAviv::NdisDriver(false, false, true));
        ASSERT_TRUE(driver_->BindToDevice(local().iface.c_str()));
    }
    void TearDown() override {
        driver_.reset();
        inside_.reset();
        net_.reset();
        machine_.reset();
    }

    const Netns::End& local() const { return net_->local(); }
    void onLocal(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"ip"};
        argv.insert(argv.end(), command.begin(), command.end());
        ASSERT_TRUE(net_->run(local(), argv).ok()) << argv[1] << " " << argv[2];
    }

    std::unique_ptr<driver_tests::DriverMachine> machine_;
    std::unique_ptr<Netns> net_;
    std::unique_ptr<Netns::Enter> inside_;
    std::unique_ptr<duzAviv::NdisDriver> driver_;
};

// The address and prefix are the system's now: a changed address is seen at the next call, and an adapter left
// without one gives ERROR_NOT_FOUND, leaving the caller's text as it was.
TEST_F(NdisDriverAddressing, TheAdaptersIPv4AddressIsTheSystemsNow) {
    zol::String address;
    unsigned int prefixLength = 0;
    ASSERT_TRUE(driver_->GetAdapterIPv4Address(&address, &prefixLength));
    EXPECT_EQ(textOf(address), local().ipv4);
    EXPECT_EQ(prefixLength, static_cast<unsigned int>(Netns::kPrefixLength));

    onLocal({"address", "flush", "dev", local().iface});
    onLocal({"address", "add", "198.19.77.9/28", "dev", local().iface});
    ASSERT_TRUE(driver_->GetAdapterIPv4Address(&address, nullptr));
    EXPECT_EQ(textOf(address), "198.19.77.9");
    ASSERT_TRUE(driver_->GetAdapterIPv4Address(&address, &prefixLength));
    EXPECT_EQ(prefixLength, 28u);

    onLocal({"address", "flush", "dev", local().iface});
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(driver_->GetAdapterIPv4Address(&address, &prefixLength));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(textOf(address), "198.19.77.9");
}

TEST_F(NdisDriverAddressing, TheIPv4AddressNeedsABoundConnectionAndSomewhereToPutIt) {
    EXPECT_FALSE(driver_->GetAdapterIPv4Address(nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    duzAviv::NdisDriver unbound(false, false, true);
    zol::String address;
    EXPECT_FALSE(unbound.GetAdapterIPv4Address(&address, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Only the bound adapter's address counts: another interface's is never given for it.
TEST_F(NdisDriverAddressing, AnotherInterfacesAddressIsNotTheAdapters) {
    onLocal({"link", "add", "other0", "type", "veth", "peer", "name", "other1"});
    onLocal({"address", "add", "198.19.78.1/24", "dev", "other0"});
    onLocal({"address", "flush", "dev", local().iface});
    zol::String address;
    EXPECT_FALSE(driver_->GetAdapterIPv4Address(&address, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_TRUE(address.empty());
}

}  // namespace
