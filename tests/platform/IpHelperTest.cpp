/*
 * Runs the address, route, neighbour and adapter index queries inside a separate network namespace
 * and compares the answers with what is known about its two ends. The fixture enters the namespace
 * before a test body runs and leaves it before tearing it down. Table tests first shape the
 * network with ip or ping, then fetch raw bytes with read(), turn them into typed rows with
 * rowsOf() and pick out rows by address. The adapter name cases share the fixture, while the null
 * pointer checks need no namespace.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Netns.h"
#include "TableRows.h"
#include "platform/Win32.h"

// The IP helper tables over a namespace of the test's own: sized as Windows sizes them, holding that namespace's
// addresses, routes and neighbours, and the stack's adapter names.
namespace {

using testing_support::Netns;

// Starting value of an output that a failed call must leave alone.
constexpr DWORD kPoison = 0xdeadbeef;
// Written in capitals because it is compared as text with bytes printed through %02X.
constexpr char kStaticMac[] = "02:00:C6:13:EE:21";

// The result stays in network byte order, the order in which the table rows hold addresses, so the
// two compare directly.
DWORD addressOf(const std::string& text) {
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return address.s_addr;
}

// Widens one char at a time, which is right for ASCII only.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class IpHelper : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        // The skip returns from here with both pointers still null; TearDown still runs and resets
        // them without effect.
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        net_.reset(new Netns);
        // Must come before the index lookup, which searches the namespace the calling thread is
        // in.
        inside_.reset(new Netns::Enter(net_->local()));
        index_ = if_nametoindex(local().iface.c_str());
        ASSERT_NE(index_, 0u);
    }
    void TearDown() override {
        // Leave the namespace before destroying it.
        inside_.reset();
        net_.reset();
    }

    const Netns::End& local() const { return net_->local(); }
    // Takes at least two words, since the failure message prints the first two after ip. A failure
    // is recorded but returns only from this helper.
    void onLocal(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"ip"};
        argv.insert(argv.end(), command.begin(), command.end());
        ASSERT_TRUE(net_->run(local(), argv).ok()) << argv[1] << " " << argv[2];
    }

    // A table read as a caller does: a first call for the size, then one with that much room.
    template <typename Table, typename Query>
    std::vector<unsigned char> read(Query query) {
        ULONG size = 0;
        EXPECT_EQ(query(nullptr, &size, FALSE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        // Filled with a nonzero pattern, so a field the query fails to write does not pass for a
        // zero.
        std::vector<unsigned char> storage(size, 0x55);
        // One byte too few must be refused and the needed size written back: if 28 bytes are
        // needed, 27 goes in and 28 comes out.
        ULONG smaller = size - 1;
        EXPECT_EQ(query(reinterpret_cast<Table*>(storage.data()), &smaller, FALSE),
                  static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(smaller, size);
        EXPECT_EQ(query(reinterpret_cast<Table*>(storage.data()), &size, TRUE), static_cast<DWORD>(NO_ERROR));
        return storage;
    }

    // Declared before inside_, so member destruction also leaves the namespace first.
    std::unique_ptr<Netns> net_;
    std::unique_ptr<Netns::Enter> inside_;
    unsigned int index_ = 0;
};

// The table is a count followed by an array that runs on past its declared length. Rows are copied
// out because callers pass a temporary buffer that is gone after the statement. Table and Row must
// belong together.
template <typename Table, typename Row>
std::vector<Row> rowsOf(const std::vector<unsigned char>& storage) {
    const auto* table = reinterpret_cast<const Table*>(storage.data());
    return std::vector<Row>(table->table, table->table + table->dwNumEntries);
}

TEST_F(IpHelper, TheAddressTableHoldsTheNamespacesAddresses) {
    const auto rows = rowsOf<MIB_IPADDRTABLE, MIB_IPADDRROW>(read<MIB_IPADDRTABLE>(GetIpAddrTable));
    bool found = false;
    for (const MIB_IPADDRROW& row : rows) {
        if (row.dwAddr != addressOf(local().ipv4)) continue;
        found = true;
        EXPECT_EQ(row.dwIndex, index_);
        EXPECT_EQ(row.dwMask, addressOf("255.255.255.0"));
    }
    EXPECT_TRUE(found) << local().ipv4;
    for (const MIB_IPADDRROW& row : rows) EXPECT_NE(row.dwAddr, 0u);
}

TEST_F(IpHelper, TheRouteTableTellsDirectFromIndirectRoutes) {
    onLocal({"route", "add", "198.19.5.0/24", "via", net_->peer().ipv4, "metric", "7"});
    const auto rows = rowsOf<MIB_IPFORWARDTABLE, MIB_IPFORWARDROW>(read<MIB_IPFORWARDTABLE>(GetIpForwardTable));
    const DWORD subnet = addressOf(local().ipv4) & addressOf("255.255.255.0");
    int direct = 0;
    int indirect = 0;
    for (const MIB_IPFORWARDROW& row : rows) {
        // The interface's own subnet is reached without a gateway, hence the zero next hop.
        if (row.dwForwardDest == subnet) {
            ++direct;
            EXPECT_EQ(row.dwForwardType, static_cast<DWORD>(MIB_IPROUTE_TYPE_DIRECT));
            EXPECT_EQ(row.dwForwardIfIndex, index_);
            EXPECT_EQ(row.dwForwardNextHop, 0u);
        }
        if (row.dwForwardDest == addressOf("198.19.5.0")) {
            ++indirect;
            EXPECT_EQ(row.dwForwardType, static_cast<DWORD>(MIB_IPROUTE_TYPE_INDIRECT));
            EXPECT_EQ(row.dwForwardNextHop, addressOf(net_->peer().ipv4));
            EXPECT_EQ(row.dwForwardMask, addressOf("255.255.255.0"));
            EXPECT_EQ(row.dwForwardMetric1, 7u);
        }
    }
    // Counting catches a route listed twice as well as one left out.
    EXPECT_EQ(direct, 1);
    EXPECT_EQ(indirect, 1);
}

// A static entry is static, one the kernel learned from the peer's answer dynamic, and an entry still waiting for
// its answer holds no usable address.
TEST_F(IpHelper, TheNeighbourTableTellsUsableEntries) {
    const std::string waiting = local().ipv4.substr(0, local().ipv4.rfind('.') + 1) + "99";
    onLocal({"neigh", "add", "198.18.255.1", "lladdr", kStaticMac, "nud", "permanent", "dev", local().iface});
    // The exchange makes the kernel learn the peer's hardware address, so it has to succeed before
    // the table is read.
    ASSERT_TRUE(net_->run(local(), {"ping", "-c", "1", "-W", "2", net_->peer().ipv4}).ok());
    // The result is ignored: this ping is there to leave an unresolved entry behind.
    net_->run(local(), {"ping", "-c", "1", "-W", "1", waiting});
    const auto rows = rowsOf<MIB_IPNETTABLE, MIB_IPNETROW>(read<MIB_IPNETTABLE>(GetIpNetTable));
    struct Expected {
        std::string address;
        DWORD type;
        std::string mac;
    } expected[] = {{"198.18.255.1", MIB_IPNET_TYPE_STATIC, kStaticMac},
                    {net_->peer().ipv4, MIB_IPNET_TYPE_DYNAMIC, net_->peer().mac},
                    {waiting, MIB_IPNET_TYPE_INVALID, ""}};
    for (const Expected& entry : expected) {
        bool found = false;
        for (const MIB_IPNETROW& row : rows) {
            if (row.dwAddr != addressOf(entry.address)) continue;
            found = true;
            EXPECT_EQ(row.dwIndex, index_) << entry.address;
            EXPECT_EQ(row.dwType, entry.type) << entry.address;
            // An unresolved entry has no hardware address to compare.
            if (entry.mac.empty()) continue;
            ASSERT_EQ(row.dwPhysAddrLen, 6u) << entry.address;
            // The literal gives 18 bytes: 17 characters and the terminator.
            char text[sizeof "00:00:00:00:00:00"];
            std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", row.bPhysAddr[0], row.bPhysAddr[1],
                          row.bPhysAddr[2], row.bPhysAddr[3], row.bPhysAddr[4], row.bPhysAddr[5]);
            EXPECT_EQ(text, entry.mac) << entry.address;
        }
        EXPECT_TRUE(found) << entry.address;
    }
}

// The name is built by a function because the rows exist before the fixture has made the interface
// it refers to.
struct AdapterNameRow {
    const char* name;
    std::function<std::string(const Netns::End&)> adapterName;
    DWORD result;
};
void PrintTo(const AdapterNameRow& row, std::ostream* out) { table_rows::printName(row, out); }

class AdapterIndex : public IpHelper, public ::testing::WithParamInterface<AdapterNameRow> {};

TEST_P(AdapterIndex, ComesFromTheStacksName) {
    const AdapterNameRow& row = GetParam();
    std::u16string name = wide(row.adapterName(local()));
    ULONG index = kPoison;
    EXPECT_EQ(GetAdapterIndex(&name[0], &index), row.result);
    // Success gives the index found in SetUp; a refusal leaves the output untouched.
    EXPECT_EQ(index, row.result == NO_ERROR ? index_ : kPoison);
}

// A name without the prefix, or with nothing after it, is an invalid parameter. A well-formed name
// that matches no interface is not found, even at 40 characters, far beyond the 15 Linux allows.
const AdapterNameRow kAdapterNameRows[] = {
    {"StackName", [](const Netns::End& end) { return "\\DEVICE\\TCPIP_" + end.iface; }, NO_ERROR},
    {"PrefixInAnyCase", [](const Netns::End& end) { return "\\Device\\Tcpip_" + end.iface; }, NO_ERROR},
    {"PlainInterfaceName", [](const Netns::End& end) { return end.iface; }, ERROR_INVALID_PARAMETER},
    {"DriverDeviceName", [](const Netns::End& end) { return "\\DEVICE\\" + end.iface; }, ERROR_INVALID_PARAMETER},
    {"PrefixAlone", [](const Netns::End&) { return std::string("\\DEVICE\\TCPIP_"); }, ERROR_INVALID_PARAMETER},
    {"NoSuchInterface", [](const Netns::End&) { return std::string("\\DEVICE\\TCPIP_nosuch0"); },
     ERROR_FILE_NOT_FOUND},
    {"TooLongForAnInterface", [](const Netns::End&) { return std::string("\\DEVICE\\TCPIP_") + std::string(40, 'x'); },
     ERROR_FILE_NOT_FOUND},
};
INSTANTIATE_TEST_SUITE_P(Rows, AdapterIndex, ::testing::ValuesIn(kAdapterNameRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Each call has one fault to refuse. The null size pointer matters in the last: a null table with
// a valid size pointer is the ordinary size query.
TEST(IpHelperArguments, MissingPointersAreRefused) {
    ULONG index = 0;
    EXPECT_EQ(GetAdapterIndex(nullptr, &index), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::u16string name = u"\\DEVICE\\TCPIP_lo";
    EXPECT_EQ(GetAdapterIndex(&name[0], nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetIpAddrTable(nullptr, nullptr, FALSE), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
