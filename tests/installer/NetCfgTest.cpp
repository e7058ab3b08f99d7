#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "MachineFixture.h"
#include "platform/Win32.h"
#include "platform/internal/Clock.h"
#include "platform/testing/VirtualClock.h"
#include "platform/netcfg/ComponentStore.h"

namespace {

using installer_tests::MachineFixture;
using platform::HostFiles::narrow;

template <typename Interface>
void** asObject(Interface** pointer) {
    return reinterpret_cast<void**>(pointer);
}

// The calling thread joined to a single-threaded apartment for the test's duration.
class NetCfgTest : public MachineFixture {
protected:
    void SetUp() override {
        MachineFixture::SetUp();
        platform::Clock::use(&clock_);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        platform::Clock::use(nullptr);
        MachineFixture::TearDown();
    }
    static INetCfg* create() {
        INetCfg* netCfg = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_CNetCfg, nullptr, CLSCTX_INPROC_SERVER, IID_INetCfg, asObject(&netCfg)),
                  S_OK);
        return netCfg;
    }
    static INetCfgLock* lockOf(INetCfg* netCfg) {
        INetCfgLock* lock = nullptr;
        EXPECT_EQ(netCfg->QueryInterface(IID_INetCfgLock, asObject(&lock)), S_OK);
        return lock;
    }

    platform::VirtualClock clock_{0};
};

TEST_F(NetCfgTest, ApartmentsArePerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE) << "a second join of the same apartment";
    CoUninitialize();
    HRESULT inOtherThread = E_FAIL;
    HRESULT afterMultithreaded = E_FAIL;
    HRESULT createWithout = E_FAIL;
    std::thread([&] {
        INetCfg* netCfg = reinterpret_cast<INetCfg*>(0x1);
        createWithout = CoCreateInstance(CLSID_CNetCfg, nullptr, CLSCTX_INPROC_SERVER, IID_INetCfg, asObject(&netCfg));
        EXPECT_EQ(netCfg, nullptr);
        inOtherThread = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        afterMultithreaded = CoInitialize(nullptr);
        CoUninitialize();
    }).join();
    EXPECT_EQ(createWithout, CO_E_NOTINITIALIZED);
    EXPECT_EQ(inOtherThread, S_OK) << "the other thread had not joined any apartment";
    EXPECT_EQ(afterMultithreaded, RPC_E_CHANGED_MODE);
}

TEST_F(NetCfgTest, OnlyTheNetworkConfigurationIsCreated) {
    const CLSID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_CNetCfg, nullptr, CLSCTX_INPROC_SERVER, IID_INetCfgComponent, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(NetCfgTest, ReferencesAreCountedAcrossInterfaces) {
    INetCfg* netCfg = create();
    ASSERT_NE(netCfg, nullptr);
    EXPECT_EQ(netCfg->AddRef(), 2u);
    INetCfgLock* lock = lockOf(netCfg);
    EXPECT_EQ(lock->AddRef(), 4u) << "the lock is the same object";
    EXPECT_EQ(lock->Release(), 3u);
    EXPECT_EQ(lock->Release(), 2u);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(netCfg->QueryInterface(IID_INetCfgClassSetup, asObject(&unknown)), E_NOINTERFACE);
    EXPECT_EQ(unknown, nullptr);
    EXPECT_EQ(netCfg->Release(), 1u);
    EXPECT_EQ(netCfg->Release(), 0u);
}

TEST_F(NetCfgTest, ClassObjectsKeepTheirSession) {
    INetCfg* netCfg = create();
    ASSERT_EQ(netCfg->Initialize(nullptr), S_OK);
    INetCfgClass* netClass = nullptr;
    ASSERT_EQ(netCfg->QueryNetCfgClass(&GUID_DEVCLASS_NETTRANS, IID_INetCfgClass, asObject(&netClass)), S_OK);
    EXPECT_EQ(netCfg->AddRef(), 3u) << "one reference of ours, one of the class object";
    netCfg->Release();
    INetCfgClassSetup* setup = nullptr;
    ASSERT_EQ(netClass->QueryInterface(IID_INetCfgClassSetup, asObject(&setup)), S_OK);
    EXPECT_EQ(netClass->Release(), 1u);
    EXPECT_EQ(netCfg->Uninitialize(), S_OK);
    EXPECT_EQ(netCfg->Release(), 1u) << "the setup interface still holds the session";
    EXPECT_EQ(setup->Release(), 0u);
}

TEST_F(NetCfgTest, ChangesNeedTheWriteLock) {
    INetCfg* netCfg = create();
    ASSERT_EQ(netCfg->Initialize(nullptr), S_OK);
    EXPECT_EQ(netCfg->Initialize(nullptr), NETCFG_E_ALREADY_INITIALIZED);
    INetCfgLock* lock = lockOf(netCfg);
    EXPECT_EQ(lock->AcquireWriteLock(0, u"late", nullptr), NETCFG_E_ALREADY_INITIALIZED);
    INetCfgClassSetup* setup = nullptr;
    ASSERT_EQ(netCfg->QueryNetCfgClass(&GUID_DEVCLASS_NETTRANS, IID_INetCfgClassSetup, asObject(&setup)), S_OK);
    OBO_TOKEN token{};
    token.Type = OBO_USER;
    INetCfgComponent* component = reinterpret_cast<INetCfgComponent*>(0x1);
    EXPECT_EQ(setup->Install(u"ZOLR_ZOLRNDISUIO", &token, NSF_PRIMARYINSTALL, 0, nullptr, nullptr, &component),
              NETCFG_E_NO_WRITE_LOCK);
    EXPECT_EQ(component, nullptr);
    EXPECT_EQ(netCfg->Apply(), NETCFG_E_NO_WRITE_LOCK);
    EXPECT_EQ(netCfg->FindComponent(u"ZOLR_ZOLRNDISUIO", &component), S_FALSE);
    EXPECT_EQ(component, nullptr);
    setup->Release();
    lock->Release();
    EXPECT_EQ(netCfg->Uninitialize(), S_OK);
    EXPECT_EQ(netCfg->Uninitialize(), NETCFG_E_NOT_INITIALIZED);
    netCfg->Release();
}

TEST_F(NetCfgTest, SecondHolderWaitsAndLearnsTheFirst) {
    INetCfg* first = create();
    INetCfg* second = create();
    INetCfgLock* firstLock = lockOf(first);
    INetCfgLock* secondLock = lockOf(second);
    ASSERT_EQ(firstLock->AcquireWriteLock(0, u"First holder", nullptr), S_OK);

    LPWSTR holder = nullptr;
    EXPECT_EQ(secondLock->AcquireWriteLock(5000, u"Second", &holder), S_FALSE);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(narrow(holder), "First holder");
    CoTaskMemFree(holder);
    const auto waits = clock_.sleeps();
    EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), 0u), 5000u);

    ASSERT_EQ(secondLock->IsWriteLocked(&holder), S_OK);
    EXPECT_EQ(narrow(holder), "First holder");
    CoTaskMemFree(holder);

    EXPECT_EQ(firstLock->ReleaseWriteLock(), S_OK);
    EXPECT_EQ(firstLock->ReleaseWriteLock(), S_FALSE) << "nothing left to give back";
    EXPECT_EQ(secondLock->IsWriteLocked(&holder), S_FALSE);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(secondLock->AcquireWriteLock(5000, u"Second", &holder), S_OK);
    EXPECT_EQ(holder, nullptr);

    secondLock->Release();
    second->Release();
    EXPECT_EQ(firstLock->IsWriteLocked(&holder), S_FALSE) << "the last release gave the lock back";
    firstLock->Release();
    first->Release();
}

TEST_F(NetCfgTest, InstallWithoutAnyInfOfferingTheComponent) {
    INetCfg* netCfg = create();
    INetCfgLock* lock = lockOf(netCfg);
    ASSERT_EQ(lock->AcquireWriteLock(0, u"test", nullptr), S_OK);
    ASSERT_EQ(netCfg->Initialize(nullptr), S_OK);
    INetCfgClassSetup* setup = nullptr;
    ASSERT_EQ(netCfg->QueryNetCfgClass(&GUID_DEVCLASS_NETTRANS, IID_INetCfgClassSetup, asObject(&setup)), S_OK);
    OBO_TOKEN token{};
    token.Type = OBO_USER;
    EXPECT_EQ(setup->Install(u"ZOLR_ZOLRNDISUIO", &token, NSF_PRIMARYINSTALL, 0, nullptr, nullptr, nullptr),
              SPAPI_E_NO_DRIVER_SELECTED);
    const GUID otherClass = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(netCfg->QueryNetCfgClass(&otherClass, IID_INetCfgClass, &other), E_INVALIDARG);
    EXPECT_EQ(other, nullptr);
    setup->Release();
    netCfg->Uninitialize();
    lock->ReleaseWriteLock();
    lock->Release();
    netCfg->Release();
}

TEST(GuidTest, TextRoundTrip) {
    const std::u16string text = platform::guidText(GUID_DEVCLASS_NETTRANS);
    EXPECT_EQ(narrow(text), "{4D36E975-E325-11CE-BFC1-08002BE10318}");
    GUID back{};
    ASSERT_TRUE(platform::guidFromText(u"{4d36e975-e325-11ce-bfc1-08002be10318}", back));
    EXPECT_TRUE(IsEqualGUID(back, GUID_DEVCLASS_NETTRANS));
    EXPECT_FALSE(platform::guidFromText(u"{4d36e975-e325-11ce-bfc1-08002be1031}", back));
    EXPECT_FALSE(platform::guidFromText(u"4d36e975-e325-11ce-bfc1-08002be10318}x", back));
}

TEST(HresultTest, FromWin32) {
    EXPECT_EQ(HRESULT_FROM_WIN32(0), 0);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CANCELLED), static_cast<HRESULT>(0x800704C7));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), static_cast<HRESULT>(0x80070008));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SECTION_NOT_FOUND), static_cast<HRESULT>(0xE0000101)) << "stays as it is";
}

}  // namespace
