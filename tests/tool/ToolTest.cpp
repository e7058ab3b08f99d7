#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Netns.h"
#include "Process.h"
#include "TempDir.h"
#include "ToolProgram.h"
#include "Tshark.h"
#include "TableRows.h"

namespace {

using testing_support::Netns;
using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::TempDir;
using testing_support::Tshark;

constexpr std::chrono::milliseconds kToolTimeout{30000};
constexpr std::chrono::milliseconds kOutputTimeout{15000};
constexpr int kExitSuccess = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitFailure = 2;

// A host of the pair's subnet that nobody owns, and one that only the tool claims.
const char kNobodyHost[] = "77";
const char kUnconfiguredHost[] = "3";

std::string hostOfSubnet(const std::string& ipv4, const std::string& host) {
    return ipv4.substr(0, ipv4.rfind('.') + 1) + host;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

using Tool = tool_tests::ToolProgram;

struct UsageRow {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;  // on standard error when the code is not 0, else on standard output
};
void PrintTo(const UsageRow& row, std::ostream* out) { table_rows::printName(row, out); }


class ToolUsage : public ::testing::TestWithParam<UsageRow> {};

// These end before any frame could move, so they need neither root nor namespaces.
TEST_P(ToolUsage, ExitCodeAndOneLine) {
    const UsageRow& row = GetParam();
    TempDir directory;
    const ProcessResult result = Tool(directory).run(row.arguments);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, row.exitCode) << result.describe();
    if (row.exitCode == kExitSuccess) {
        EXPECT_NE(result.out.find(row.message), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
        return;
    }
    EXPECT_EQ(result.out, "");
    ASSERT_EQ(lines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("duzaviv: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
}

const UsageRow kUsageRows[] = {
    {"TopLevelHelp", {"--help"}, kExitSuccess, "Usage: duzaviv COMMAND"},
    {"PingHelp", {"ping", "--help"}, kExitSuccess, "Usage: duzaviv ping -I ADAPTER"},
    {"CaptureHelp", {"capture", "-h"}, kExitSuccess, "Usage: duzaviv capture -I ADAPTER"},
    {"SendHelp", {"send", "--help"}, kExitSuccess, "Usage: duzaviv send -I ADAPTER"},
    {"Version", {"--version"}, kExitSuccess, "duzaviv 0."},
    {"UnknownCommand", {"flood"}, kExitFailure, "unknown command 'flood'; see 'duzaviv --help'"},
    {"BadDestination", {"ping", "-I", "lo", "198.18.0.300"}, kExitFailure, "bad IPv4 address '198.18.0.300'"},
    {"BadSourceMAC", {"ping", "-I", "lo", "--src-mac", "02:00:C6:12:00", "198.18.0.2"}, kExitFailure, "bad MAC"},
    {"UnknownOption", {"ping", "-x", "-I", "lo", "198.18.0.2"}, kExitFailure, "see 'duzaviv ping --help'"},
    {"UnknownAdapter", {"ping", "-I", "dzv-absent0", "198.18.0.2"}, kExitFailure,
     "no adapter 'dzv-absent0'; list adapters with 'ip link'"},
    {"UnknownCaptureAdapter", {"capture", "-I", "dzv-absent0"}, kExitFailure, "no adapter 'dzv-absent0'"},
    {"BadFilterExpression", {"capture", "-I", "lo", "icmp", "and", "hostt", "198.18.0.2"}, kExitFailure,
     "bad filter expression 'icmp and hostt 198.18.0.2': "},
    {"UnknownSendAdapter", {"send", "-I", "dzv-absent0", "ffffffffffff02000000000108 00"}, kExitFailure,
     "no adapter 'dzv-absent0'"},
};
INSTANTIATE_TEST_SUITE_P(Rows, ToolUsage, ::testing::ValuesIn(kUsageRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Paths in the host's words: none of the Win32 layer's drive letters.
void expectHostPaths(const std::string& status) {
    EXPECT_EQ(status.find("C:\\"), std::string::npos) << status;
    EXPECT_EQ(status.find("Z:\\"), std::string::npos) << status;
}

// The status lines of a machine on which nothing of the driver is installed.
void expectNothingInstalled(const std::string& status) {
    EXPECT_NE(status.find("install count: 0\n"), std::string::npos) << status;
    EXPECT_NE(status.find("service ZolrNdisuio: not installed\n"), std::string::npos) << status;
    EXPECT_NE(status.find("/drive_c/Windows/System32/drivers/ZolrNdisuio.sys (absent)\n"), std::string::npos)
        << status;
    EXPECT_NE(status.find("network component ZOLR_ZOLRNDISUIO: not registered\n"), std::string::npos) << status;
    expectHostPaths(status);
}

TEST(ToolDriver, StatusOfAFreshMachineShowsNothingInstalledAndThePackageBesideTheProgram) {
    TempDir directory;
    const ProcessResult status = Tool(directory).run({"driver", "status"});
    ASSERT_EQ(status.exitCode, kExitSuccess) << status.describe();
    expectNothingInstalled(status.out);
    EXPECT_NE(status.out.find("machine root: " + directory.file("machine") + "\n"), std::string::npos) << status.out;
    EXPECT_TRUE(std::regex_search(status.out, std::regex("driver package: /.*/drivers/zolrndisuio\n"))) << status.out;
    EXPECT_NE(status.out.find("driver image: " + directory.file("machine") +
                              "/drive_c/Windows/System32/drivers/ZolrNdisuio.sys (absent)\n"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(status.out.find("installed with no connection open"), std::string::npos) << status.out;
    // The help names the folder the package is taken from.
    const ProcessResult help = Tool(directory).run({"driver", "--help"});
    EXPECT_TRUE(std::regex_search(help.out, std::regex("Here: /.*/drivers/zolrndisuio\n"))) << help.out;
}

// A machine root others may write is refused in one line of the tool's, whichever command meets it; the layer's own
// report of it is in the log, for whoever asks.
TEST(ToolDriver, AnUnsafeMachineRootIsToldInOneLine) {
    TempDir directory;
    const std::string root = directory.file("machine");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(chmod(root.c_str(), 0777), 0);
    const std::string told = "duzaviv: no usable machine root: " + root + " is writable by group or others\n";
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
    };
    for (const Row& row : {Row{"Status", {"driver", "status"}}, Row{"Install", {"driver", "install"}},
                           Row{"Remove", {"driver", "remove"}}}) {
        SCOPED_TRACE(row.name);
        const ProcessResult result = Tool(directory).run(row.arguments);
        EXPECT_EQ(result.exitCode, kExitFailure) << result.describe();
        EXPECT_EQ(result.err, told);
        std::vector<std::string> logged = {"env", "DUZAVIV_LOG_PRIORITY=failure"};
        const std::vector<std::string> command = Tool(directory).command(row.arguments);
        logged.insert(logged.end(), command.begin(), command.end());
        const ProcessResult withLog = Process::run(logged);
        EXPECT_NE(withLog.err.find("duzAviv.Platform [4] "), std::string::npos) << withLog.err;
        EXPECT_NE(withLog.err.find("refusing the machine root " + root), std::string::npos) << withLog.err;
        EXPECT_NE(withLog.err.find(told), std::string::npos) << withLog.err;
    }
}

// A network component record that cannot be read names no INF to remove the component by: status says so, and
// driver remove takes it with the service and the files.
TEST(ToolDriver, ACorruptComponentRecordIsToldAndRemoved) {
    TempDir directory;
    const Tool tool(directory);
    ASSERT_EQ(tool.run({"driver", "install"}).exitCode, kExitSuccess);
    const std::string record = directory.file("machine") + "/netcfg/components/zolr_zolrndisuio";
    { std::ofstream(record, std::ios::trunc) << "\x7f garbage"; }
    const std::string status = tool.run({"driver", "status"}).out;
    EXPECT_NE(status.find("network component ZOLR_ZOLRNDISUIO: corrupt (" + record + " cannot be read"),
              std::string::npos)
        << status;
    const ProcessResult removed = tool.run({"driver", "remove"});
    EXPECT_EQ(removed.exitCode, kExitSuccess) << removed.describe();
    expectNothingInstalled(tool.run({"driver", "status"}).out);
}

TEST(ToolDriver, InstallAndRemoveByHandLeaveTheMachineAsItWas) {
    TempDir directory;
    const Tool tool(directory);
    const std::string before = tool.run({"driver"}).out;
    const ProcessResult installed = tool.run({"driver", "install"});
    ASSERT_EQ(installed.exitCode, kExitSuccess) << installed.describe();
    EXPECT_EQ(installed.out, "installed and started ZolrNdisuio\n");
    const std::string during = tool.run({"driver", "status"}).out;
    EXPECT_NE(during.find("service ZolrNdisuio: running\n"), std::string::npos) << during;
    EXPECT_NE(during.find("/drive_c/Windows/System32/drivers/ZolrNdisuio.sys\n"), std::string::npos) << during;
    EXPECT_NE(during.find("service ZolrNdisuio: running\n  installed with no connection open: left by 'duzaviv driver "
                          "install', or by a process that died holding it; the next connection to close, or 'duzaviv "
                          "driver remove', removes it\n"),
              std::string::npos)
        << during;
    expectHostPaths(during);
    EXPECT_NE(during.find("network component ZOLR_ZOLRNDISUIO: registered\n"), std::string::npos) << during;
    EXPECT_EQ(tool.run({"driver", "install"}).out, "ZolrNdisuio is already installed and running\n");
    const ProcessResult removed = tool.run({"driver", "remove"});
    ASSERT_EQ(removed.exitCode, kExitSuccess) << removed.describe();
    EXPECT_EQ(removed.out, "stopped and removed ZolrNdisuio\n");
    EXPECT_EQ(tool.run({"driver", "status"}).out, before);
    const ProcessResult again = tool.run({"driver", "remove"});
    EXPECT_EQ(again.exitCode, kExitSuccess) << again.describe();
    EXPECT_EQ(again.out, "ZolrNdisuio is not installed; nothing to remove\n");
}

// Something planted where a state file or folder belongs: status names it, and remove clears it and what the
// driver left, or, where whoever holds the driver might still count in what was there before, names it and stops.
enum class Planted { Fifo, Folder, FolderLink };

struct DamagedStateRow {
    const char* name;
    const char* where;  // relative to the root
    Planted planted;
    const char* problem;
    bool removeClears;
};
void PrintTo(const DamagedStateRow& row, std::ostream* out) { table_rows::printName(row, out); }


class DamagedState : public ::testing::TestWithParam<DamagedStateRow> {};

TEST_P(DamagedState, IsToldByStatusAndClearedOrNamedByRemove) {
    const DamagedStateRow& row = GetParam();
    TempDir directory;
    TempDir outside("duzaviv-outside");
    const Tool tool(directory);
    ASSERT_EQ(tool.run({"driver", "install"}).exitCode, kExitSuccess);
    const std::string planted = directory.file("machine") + "/" + row.where;
    std::filesystem::remove_all(planted);
    switch (row.planted) {
        case Planted::Fifo: ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0) << planted; break;
        case Planted::Folder: ASSERT_EQ(mkdir(planted.c_str(), 0700), 0) << planted; break;
        case Planted::FolderLink: ASSERT_EQ(symlink(outside.path().c_str(), planted.c_str()), 0) << planted; break;
    }
    const std::string told = planted + " " + row.problem;

    const ProcessResult status = tool.run({"driver", "status"});
    EXPECT_FALSE(status.timedOut) << status.describe();
    EXPECT_NE(status.out.find("damaged: " + told + "; 'duzaviv driver remove' clears it\n"), std::string::npos)
        << status.describe();
    const ProcessResult removed = tool.run({"driver", "remove"});
    EXPECT_FALSE(removed.timedOut) << removed.describe();
    if (row.removeClears) {
        EXPECT_EQ(removed.exitCode, kExitSuccess) << removed.describe();
        EXPECT_NE(removed.out.find("removed " + told + "\n"), std::string::npos) << removed.out;
        const std::string after = tool.run({"driver", "status"}).out;
        expectNothingInstalled(after);
        EXPECT_EQ(after.find("damaged: "), std::string::npos) << after;
    } else {
        EXPECT_EQ(removed.exitCode, kExitFailure) << removed.describe();
        // The tool's one line ends it; the platform may have told its own reason above it.
        const std::vector<std::string> toolLines = lines(removed.err);
        ASSERT_FALSE(toolLines.empty()) << removed.describe();
        EXPECT_EQ(toolLines.back(), "duzaviv: cannot count the connections that hold the driver: " + told +
                                    "; move it away once no program uses the driver");
        struct stat info {};
        EXPECT_EQ(lstat(planted.c_str(), &info), 0) << "removed under whoever may hold the driver";
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << "written through the link";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedState,
    ::testing::Values(
        DamagedStateRow{"ServiceRecordFifo", "services/ZOLRNDISUIO.service", Planted::Fifo,
                        "is a FIFO, not a regular file", true},
        DamagedStateRow{"ComponentRecordFolder", "netcfg/components/zolr_zolrndisuio", Planted::Folder,
                        "is a directory where a file belongs", true},
        DamagedStateRow{"InfFifo", "drive_c/Windows/inf/ZolrNdisuio.inf", Planted::Fifo,
                        "is a FIFO, not a regular file", true},
        DamagedStateRow{"ServicesFolderLink", "services", Planted::FolderLink,
                        "is a symbolic link, which is never followed", true},
        DamagedStateRow{"SectionFifo", "shared/section", Planted::Fifo, "is a FIFO, not a regular file", false},
        DamagedStateRow{"SectionFolder", "shared/section", Planted::Folder, "is a directory where a file belongs",
                        false},
        DamagedStateRow{"SharedFolderLink", "shared", Planted::FolderLink,
                        "is a symbolic link, which is never followed", false}),
    [](const ::testing::TestParamInfo<DamagedStateRow>& info) { return std::string(info.param.name); });

class ToolInNamespaces : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        pair_.reset(new Netns());
        tool_.reset(new Tool(directory_));
    }

    const Netns::End& local() const { return pair_->local(); }
    const Netns::End& peer() const { return pair_->peer(); }

    ProcessResult runLocal(const std::vector<std::string>& arguments) const {
        return pair_->run(local(), tool_->command(arguments), kToolTimeout);
    }
    std::vector<std::string> ping(const std::string& destination, std::vector<std::string> extra) const {
        std::vector<std::string> arguments = {"ping", "-I", local().iface, "-i", "0.05", "-W", "0.5"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(destination);
        return arguments;
    }
    std::string peerNeighbour(const std::string& ipv4) const {
        return pair_->run(peer(), {"ip", "neigh", "show", ipv4, "dev", peer().iface}).out;
    }

    TempDir directory_;
    std::unique_ptr<Netns> pair_;
    std::unique_ptr<Tool> tool_;
};

void expectReplies(const ProcessResult& result, const std::string& from, unsigned int count, unsigned int icmpBytes) {
    const std::regex reply(std::to_string(icmpBytes) + " bytes from " + std::regex_replace(from, std::regex("\\."), "\\.") +
                           ": icmp_seq=([0-9]+) ttl=64 time=[0-9]+\\.?[0-9]* ms");
    unsigned int expected = 1;
    for (const std::string& line : lines(result.out)) {
        std::smatch match;
        if (!std::regex_match(line, match, reply)) continue;
        EXPECT_EQ(match[1], std::to_string(expected)) << line;
        ++expected;
    }
    EXPECT_EQ(expected - 1, count) << result.out;
    const std::string summary = std::to_string(count) + " packets transmitted, " + std::to_string(count) +
                                " received, 0% packet loss";
    EXPECT_NE(result.out.find(summary), std::string::npos) << result.out;
    EXPECT_TRUE(std::regex_search(result.out, std::regex("rtt min/avg/max/mdev = [0-9.]+/[0-9.]+/[0-9.]+/[0-9.]+ ms")))
        << result.out;
}

TEST_F(ToolInNamespaces, PingFindsTheDestinationByARPAndShowsEveryReply) {
    const ProcessResult result = runLocal(ping(peer().ipv4, {"-c", "3"}));
    EXPECT_EQ(result.exitCode, kExitSuccess) << result.describe();
    EXPECT_EQ(lines(result.out).at(0), "PING " + peer().ipv4 + " (" + peer().ipv4 + ") from " + local().ipv4 + " " +
                                           local().iface + ": 56(84) bytes of data.");
    expectReplies(result, peer().ipv4, 3, 64);
    EXPECT_EQ(result.err, "");
}

TEST_F(ToolInNamespaces, PingOfEveryDataSizeUpToTheMTU) {
    for (const char* size : {"0", "1", "1472"}) {
        SCOPED_TRACE(size);
        const ProcessResult result = runLocal(ping(peer().ipv4, {"-c", "1", "-s", size}));
        EXPECT_EQ(result.exitCode, kExitSuccess) << result.describe();
        expectReplies(result, peer().ipv4, 1, 8 + std::stoi(size));
    }
    const ProcessResult tooLarge = runLocal(ping(peer().ipv4, {"-c", "1", "-s", "1473"}));
    EXPECT_EQ(tooLarge.exitCode, kExitFailure) << tooLarge.describe();
    EXPECT_NE(tooLarge.err.find("the largest is 1472"), std::string::npos) << tooLarge.err;
}

TEST_F(ToolInNamespaces, TheARPRequestAndTheEchoRequestsCarryTheRightAddresses) {
    const std::string pcap = directory_.file("peer.pcap");
    const pid_t capture = pair_->startCapture(peer(), pcap);
    ASSERT_GT(capture, 0);
    const ProcessResult result = runLocal(ping(peer().ipv4, {"-c", "2"}));
    pair_->stop(capture);
    ASSERT_EQ(result.exitCode, kExitSuccess) << result.describe();
    const auto rows = Tshark::fields(pcap, {"eth.src", "eth.dst", "arp.opcode", "arp.dst.proto_ipv4", "icmp.type",
                                            "icmp.seq", "icmp.checksum.status", "ip.checksum.status"});
    std::vector<std::string> requests;
    bool asked = false;
    for (const auto& row : rows) {
        if (row.at("eth.src") != lowerCase(local().mac)) continue;
        if (row.at("arp.opcode") == "1" && row.at("arp.dst.proto_ipv4") == peer().ipv4) {
            asked = true;
            EXPECT_EQ(row.at("eth.dst"), "ff:ff:ff:ff:ff:ff");
        }
        if (row.at("icmp.type") == "8") {
            EXPECT_TRUE(asked) << "an echo request went out before the ARP request";
            EXPECT_EQ(row.at("eth.dst"), lowerCase(peer().mac));
            EXPECT_EQ(row.at("icmp.checksum.status"), Tshark::kGood);
            EXPECT_EQ(row.at("ip.checksum.status"), Tshark::kGood);
            requests.push_back(row.at("icmp.seq"));
        }
    }
    EXPECT_TRUE(asked);
    EXPECT_EQ(requests, (std::vector<std::string>{"1", "2"}));
}

TEST_F(ToolInNamespaces, PingWithoutACountRunsUntilStoppedAndThenPrintsItsSummary) {
    const std::string log = directory_.file("ping.log");
    const pid_t running = pair_->spawn(local(), tool_->command(ping(peer().ipv4, {})), log);
    ASSERT_GT(running, 0);
    ASSERT_TRUE(Process::waitForText(log, "icmp_seq=3 ", kOutputTimeout));
    EXPECT_EQ(pair_->stop(running), kExitSuccess);
    std::ifstream file(log);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::smatch summary = [&text] {
        std::smatch match;
        std::regex_search(text, match, std::regex("\\n([0-9]+) packets transmitted, ([0-9]+) received, "));
        return match;
    }();
    ASSERT_EQ(summary.size(), 3u) << text;
    EXPECT_GE(std::stoi(summary[2]), 3) << text;
    // A request interrupted in flight may go unanswered, but no more than that one.
    EXPECT_LE(std::stoi(summary[1]) - std::stoi(summary[2]), 1) << text;
    EXPECT_NE(text.find("rtt min/avg/max/mdev = "), std::string::npos) << text;
}

TEST_F(ToolInNamespaces, PingOfAHostThatDoesNotAnswerEndsWithExitCodeOne) {
    const std::string nobody = hostOfSubnet(peer().ipv4, kNobodyHost);
    // The frames reach the peer's stack, which does not own that address and so stays silent.
    const ProcessResult result = runLocal(ping(nobody, {"-c", "2", "-W", "0.3", "--dst-mac", peer().mac}));
    EXPECT_EQ(result.exitCode, kExitNoAnswer) << result.describe();
    EXPECT_EQ(result.out.find(" bytes from "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("2 packets transmitted, 0 received, 100% packet loss"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("rtt "), std::string::npos) << result.out;
}

TEST_F(ToolInNamespaces, NoARPReplyIsOneLineAndExitCodeOne) {
    const std::string nobody = hostOfSubnet(peer().ipv4, kNobodyHost);
    const ProcessResult result = runLocal(ping(nobody, {"-c", "1"}));
    EXPECT_EQ(result.exitCode, kExitNoAnswer) << result.describe();
    EXPECT_EQ(result.err, "duzaviv: no ARP reply from " + nobody + " on " + local().iface +
                              "; give its MAC with --dst-mac\n");
}

TEST_F(ToolInNamespaces, PingAnswersThePeersARPForASourceAddressTheSystemDoesNotOwn) {
    const std::string claimed = hostOfSubnet(local().ipv4, kUnconfiguredHost);
    ASSERT_EQ(peerNeighbour(claimed), "");
    const ProcessResult result = runLocal(ping(peer().ipv4, {"-c", "3", "--src-ip", claimed, "--dst-mac", peer().mac}));
    EXPECT_EQ(result.exitCode, kExitSuccess) << result.describe();
    expectReplies(result, peer().ipv4, 3, 64);
    // Only our answer can have taught the peer where that address lives.
    EXPECT_NE(peerNeighbour(claimed).find("lladdr " + lowerCase(local().mac)), std::string::npos)
        << peerNeighbour(claimed);
}

TEST_F(ToolInNamespaces, WithoutCapNetRawTheToolSaysItNeedsRoot) {
    if (!Process::isInPath("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    std::vector<std::string> argv = {"setpriv", "--inh-caps=-net_raw", "--bounding-set=-net_raw", "--"};
    const std::vector<std::string> tool = tool_->command(ping(peer().ipv4, {"-c", "1", "--dst-mac", peer().mac}));
    argv.insert(argv.end(), tool.begin(), tool.end());
    const ProcessResult result = pair_->run(local(), argv, kToolTimeout);
    EXPECT_EQ(result.exitCode, kExitFailure) << result.describe();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find("needs root or CAP_NET_RAW"), std::string::npos) << result.err;
}

TEST_F(ToolInNamespaces, CaptureFileHoldsTheRepliesThatCameIn) {
    const std::string pcap = directory_.file("tool.pcap");
    const std::string log = directory_.file("capture.log");
    const pid_t capture =
        pair_->spawn(local(), tool_->command({"capture", "-I", local().iface, "--ethertype", "ipv4", "-w", pcap}), log);
    ASSERT_GT(capture, 0);
    ASSERT_TRUE(Process::waitForText(log, "listening on " + local().iface, kOutputTimeout));
    const ProcessResult result = runLocal(ping(peer().ipv4, {"-c", "3"}));
    ASSERT_EQ(result.exitCode, kExitSuccess) << result.describe();
    EXPECT_EQ(pair_->stop(capture), kExitSuccess);
    EXPECT_TRUE(Process::waitForText(log, "3 frames captured", kOutputTimeout));

    // The capture sees what arrives: the peer's replies, never the ARP frames the filter leaves out.
    const auto rows = Tshark::fields(pcap, {"eth.type", "ip.src", "ip.dst", "icmp.type", "icmp.seq",
                                            "icmp.checksum.status", "frame.len"});
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].at("eth.type"), "0x0800");
        EXPECT_EQ(rows[i].at("ip.src"), peer().ipv4);
        EXPECT_EQ(rows[i].at("ip.dst"), local().ipv4);
        EXPECT_EQ(rows[i].at("icmp.type"), "0");
        EXPECT_EQ(rows[i].at("icmp.seq"), std::to_string(i + 1));
        EXPECT_EQ(rows[i].at("icmp.checksum.status"), Tshark::kGood);
        EXPECT_EQ(rows[i].at("frame.len"), "98");
    }
}

TEST_F(ToolInNamespaces, CaptureLinesDescribeEachFrameAndTheCountEndsIt) {
    const std::string log = directory_.file("capture.log");
    const pid_t capture = pair_->spawn(local(), tool_->command({"capture", "-I", local().iface, "-c", "2"}), log);
    ASSERT_GT(capture, 0);
    ASSERT_TRUE(Process::waitForText(log, "listening on", kOutputTimeout));
    const ProcessResult result = runLocal(ping(peer().ipv4, {"-c", "1", "--dst-mac", peer().mac}));
    ASSERT_EQ(result.exitCode, kExitSuccess) << result.describe();
    // The peer asks for our MAC before it replies, since it has not heard from us: an ARP frame, then the reply.
    ASSERT_TRUE(Process::waitForText(log, "2 frames captured", kOutputTimeout));
    EXPECT_EQ(pair_->stop(capture), kExitSuccess);
    std::ifstream file(log);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::regex_search(text, std::regex("\\n[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} IP " + peer().ipv4 + " > " +
                                                   local().ipv4 + ": ICMP echo reply, id [0-9]+, seq 1, length 64\\n")))
        << text;
}

TEST_F(ToolInNamespaces, DriverRemovalIsRefusedWhileAConnectionHoldsItAndTheLastCloseRemovesIt) {
    const std::string log = directory_.file("capture.log");
    const pid_t capture = pair_->spawn(local(), tool_->command({"capture", "-I", local().iface}), log);
    ASSERT_GT(capture, 0);
    ASSERT_TRUE(Process::waitForText(log, "listening on", kOutputTimeout));
    const ProcessResult held = tool_->run({"driver", "status"});
    EXPECT_NE(held.out.find("install count: 1\n"), std::string::npos) << held.out;
    EXPECT_NE(held.out.find("service ZolrNdisuio: running\n"), std::string::npos) << held.out;
    const ProcessResult refused = tool_->run({"driver", "remove"});
    EXPECT_EQ(refused.exitCode, kExitFailure) << refused.describe();
    EXPECT_EQ(refused.err, "duzaviv: cannot remove the driver while 1 connection(s) hold it; the last one to close "
                           "removes it\n");
    EXPECT_EQ(pair_->stop(capture), kExitSuccess);
    expectNothingInstalled(tool_->run({"driver", "status"}).out);
}

// A holder killed outright leaves the driver installed with nobody counted: status says so and what removes it.
TEST_F(ToolInNamespaces, StatusTellsOfADriverLeftByAKilledHolder) {
    const std::string log = directory_.file("killed.log");
    const pid_t capture = pair_->spawn(local(), tool_->command({"capture", "-I", local().iface}), log);
    ASSERT_GT(capture, 0);
    ASSERT_TRUE(Process::waitForText(log, "listening on", kOutputTimeout));
    const std::string held = tool_->run({"driver", "status"}).out;
    EXPECT_EQ(held.find("installed with no connection open"), std::string::npos) << held;
    ASSERT_EQ(kill(capture, SIGKILL), 0);
    EXPECT_EQ(Process::wait(capture, kToolTimeout), -1);
    const std::string left = tool_->run({"driver", "status"}).out;
    EXPECT_NE(left.find("install count: 0\nservice ZolrNdisuio: running\n  installed with no connection open: "),
              std::string::npos)
        << left;
    EXPECT_EQ(tool_->run({"driver", "remove"}).exitCode, kExitSuccess);
    expectNothingInstalled(tool_->run({"driver", "status"}).out);
}

TEST_F(ToolInNamespaces, SendWritesABuiltDatagramThatThePeerReceives) {
    const std::string pcap = directory_.file("peer.pcap");
    const pid_t capture = pair_->startCapture(peer(), pcap, "udp");
    ASSERT_GT(capture, 0);
    const ProcessResult result = runLocal({"send", "-I", local().iface, "--udp", "--dst-ip", peer().ipv4,
                                           "--src-port", "5000", "--dst-port", "7777", "--data", "68 65 6c 6c 6f"});
    pair_->stop(capture);
    EXPECT_EQ(result.exitCode, kExitSuccess) << result.describe();
    EXPECT_EQ(result.out, "sent 47 bytes on " + local().iface + "\n");
    const auto rows = Tshark::fields(pcap, {"eth.dst", "ip.src", "udp.srcport", "udp.dstport", "data.data",
                                            "udp.checksum.status"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("eth.dst"), lowerCase(peer().mac));
    EXPECT_EQ(rows[0].at("ip.src"), local().ipv4);
    EXPECT_EQ(rows[0].at("udp.srcport"), "5000");
    EXPECT_EQ(rows[0].at("udp.dstport"), "7777");
    EXPECT_EQ(rows[0].at("data.data"), "68656c6c6f");
    EXPECT_NE(rows[0].at("udp.checksum.status"), Tshark::kBad);
}

TEST_F(ToolInNamespaces, SendWritesAHexFrameAsGiven) {
    const std::string pcap = directory_.file("peer.pcap");
    const pid_t capture = pair_->startCapture(peer(), pcap, "ether proto 0x88b5");
    ASSERT_GT(capture, 0);
    // 0x88B5 is the EtherType set aside for local experiments.
    const std::string frame = peer().mac + " " + local().mac + " 88:b5 de ad be ef";
    const ProcessResult result = runLocal({"send", "-I", local().iface, frame});
    pair_->stop(capture);
    EXPECT_EQ(result.exitCode, kExitSuccess) << result.describe();
    EXPECT_EQ(result.out, "sent 18 bytes on " + local().iface + "\n");
    const auto rows = Tshark::fields(pcap, {"eth.src", "eth.type", "frame.len", "data.data"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("eth.src"), lowerCase(local().mac));
    EXPECT_EQ(rows[0].at("eth.type"), "0x88b5");
    EXPECT_EQ(rows[0].at("data.data"), "deadbeef");
}

// What a crash or a full disk can leave of the driver's service record.
struct CorruptRecord {
    const char* name;
    std::string (*damage)(const std::string& record);
};

void PrintTo(const CorruptRecord& row, std::ostream* out) { table_rows::printName(row, out); }

class CorruptRecordTest : public ToolInNamespaces, public ::testing::WithParamInterface<CorruptRecord> {
protected:
    // driver remove clears what is left, and the next user installs afresh and removes the driver after it.
    void expectDriverRemoveRepairs(const std::string& frame) {
        const ProcessResult removed = tool_->run({"driver", "remove"});
        EXPECT_EQ(removed.exitCode, kExitSuccess) << removed.describe();
        expectNothingInstalled(tool_->run({"driver", "status"}).out);
        const ProcessResult sent = runLocal({"send", "-I", local().iface, frame});
        EXPECT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
        expectNothingInstalled(tool_->run({"driver", "status"}).out);
    }
};

class CorruptServiceRecord : public CorruptRecordTest {};

std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_P(CorruptServiceRecord, FailsTheOpenAtOnceNamingTheFileAndDriverRemoveRepairsIt) {
    const std::string record = directory_.file("machine") + "/services/ZOLRNDISUIO.service";
    const std::string frame = peer().mac + " " + local().mac + " 88:b5 de ad be ef";
    ASSERT_EQ(tool_->run({"driver", "install"}).exitCode, kExitSuccess);
    const std::string damaged = GetParam().damage(fileText(record));
    { std::ofstream(record, std::ios::trunc) << damaged; }

    const ProcessResult status = tool_->run({"driver", "status"});
    EXPECT_NE(status.out.find("service ZolrNdisuio: corrupt (" + record + " cannot be read"), std::string::npos)
        << status.out;
    const auto began = std::chrono::steady_clock::now();
    const ProcessResult refused = runLocal({"send", "-I", local().iface, frame});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    EXPECT_EQ(refused.exitCode, kExitFailure) << refused.describe();
    EXPECT_NE(refused.err.find("duzaviv: the service record " + record + " is corrupt; 'duzaviv driver remove' clears it"),
              std::string::npos)
        << refused.err;

    expectDriverRemoveRepairs(frame);
}

const CorruptRecord kEmptyRecord{"Empty", [](const std::string&) { return std::string(); }};
const CorruptRecord kGarbageRecord{"Garbage",
                                   [](const std::string&) { return std::string("\x7f\x45\x4c\x46\x02\x01 garbage\n"); }};

std::string rowName(const ::testing::TestParamInfo<CorruptRecord>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Records, CorruptServiceRecord,
    ::testing::Values(kEmptyRecord, kGarbageRecord,
                      CorruptRecord{"HalfARecord",
                                    [](const std::string& whole) { return whole.substr(0, whole.find("type=") + 2); }}),
    rowName);

// Below the fewest descriptors the tool may start with, the loader cannot open its libraries; from there up to a
// limit that is surely enough for a send.
constexpr int kFewestDescriptorsToStart = 4;
constexpr int kSurelyEnoughDescriptors = 64;
constexpr int kExitNotLoaded = 127;

// With few descriptors left, a send either works and leaves nothing installed, or says in one line that the
// descriptors ran short and exits non-zero at once: it never reports success while its close left the driver behind,
// never names another error, and 'driver remove' then removes whatever a cut-short install or removal left.
TEST_F(ToolInNamespaces, UnderALowDescriptorLimitASendNeverReportsSuccessWhileItsCloseFailed) {
    const std::string frame = peer().mac + " " + local().mac + " 88:b5 de ad be ef";
    bool started = false;
    bool succeeded = false;
    for (int limit = kFewestDescriptorsToStart; limit <= kSurelyEnoughDescriptors && !succeeded; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        std::vector<std::string> argv = {"bash", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$@\"", "send"};
        const std::vector<std::string> tool = tool_->command({"send", "-I", local().iface, frame});
        argv.insert(argv.end(), tool.begin(), tool.end());
        const auto began = std::chrono::steady_clock::now();
        const ProcessResult result = pair_->run(local(), argv, kToolTimeout);
        ASSERT_FALSE(result.timedOut) << result.describe();
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << "no probe loop waits in vain";
        if (!started && result.exitCode == kExitNotLoaded) continue;
        started = true;
        const std::string status = tool_->run({"driver", "status"}).out;
        if (result.exitCode == kExitSuccess) {
            succeeded = true;
            EXPECT_EQ(result.out, "sent 18 bytes on " + local().iface + "\n");
            expectNothingInstalled(status);
            continue;
        }
        EXPECT_EQ(result.exitCode, kExitFailure) << result.describe();
        // The tool's one line ends it; the platform may have told its own reason above it.
        const std::vector<std::string> told = lines(result.err);
        ASSERT_FALSE(told.empty()) << result.describe();
        EXPECT_EQ(told.back().rfind("duzaviv: ", 0), 0u) << result.err;
        EXPECT_EQ(result.err.find("duzaviv: "), result.err.rfind("duzaviv: ")) << result.err;
        EXPECT_NE(lowerCase(told.back()).find("too many open files"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Win32 error"), std::string::npos) << result.err;
        tool_->run({"driver", "remove"});
        expectNothingInstalled(tool_->run({"driver", "status"}).out);
    }
    EXPECT_TRUE(succeeded) << "no limit up to " << kSurelyEnoughDescriptors << " was enough";
}

// A capture that nothing feeds, stopped by SIGINT: up to the limit that is enough, every failure, its close's
// included, names the shortage of descriptors and no other error, and a capture that ends well leaves nothing
// installed.
TEST_F(ToolInNamespaces, UnderALowDescriptorLimitACaptureNamesEveryShortageOfDescriptors) {
    bool started = false;
    bool succeeded = false;
    for (int limit = kFewestDescriptorsToStart; limit <= kSurelyEnoughDescriptors && !succeeded; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        std::vector<std::string> argv = {"bash", "-c",
                                         "ulimit -n " + std::to_string(limit) +
                                             " && exec timeout --preserve-status -s INT 0.5 \"$@\"",
                                         "capture"};
        const std::vector<std::string> tool = tool_->command({"capture", "-I", local().iface, "-c", "1"});
        argv.insert(argv.end(), tool.begin(), tool.end());
        const ProcessResult result = pair_->run(local(), argv, kToolTimeout);
        ASSERT_FALSE(result.timedOut) << result.describe();
        if (!started && result.exitCode == kExitNotLoaded) continue;
        started = true;
        const std::string status = tool_->run({"driver", "status"}).out;
        if (result.exitCode == kExitSuccess) {
            succeeded = true;
            EXPECT_NE(result.err.find("0 frames captured"), std::string::npos) << result.describe();
            expectNothingInstalled(status);
            continue;
        }
        EXPECT_EQ(result.exitCode, kExitFailure) << result.describe();
        const std::vector<std::string> told = lines(result.err);
        ASSERT_FALSE(told.empty()) << result.describe();
        EXPECT_EQ(told.back().rfind("duzaviv: ", 0), 0u) << result.err;
        EXPECT_NE(lowerCase(told.back()).find("too many open files"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Win32 error"), std::string::npos) << result.err;
        tool_->run({"driver", "remove"});
        expectNothingInstalled(tool_->run({"driver", "status"}).out);
    }
    EXPECT_TRUE(succeeded) << "no limit up to " << kSurelyEnoughDescriptors << " was enough";
}

// ping with a source address the system does not own opens a second connection, the ARP responder's: its close is
// looked at as the echo connection's is, and a shortage of descriptors is named as such at every limit.
TEST_F(ToolInNamespaces, UnderALowDescriptorLimitAPingThatAnswersARPNeverReportsSuccessWhileACloseFailed) {
    const std::string unowned = peer().ipv4.substr(0, peer().ipv4.rfind('.') + 1) + "50";
    bool sawSuccess = false;
    bool sawFailedClose = false;
    for (int limit = 9; limit <= 18; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        std::vector<std::string> argv = {"bash", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$@\"", "ping"};
        const std::vector<std::string> tool =
            tool_->command({"ping", "-I", local().iface, "-c", "1", "--src-ip", unowned, peer().ipv4});
        argv.insert(argv.end(), tool.begin(), tool.end());
        const ProcessResult result = pair_->run(local(), argv, kToolTimeout);
        ASSERT_FALSE(result.timedOut) << result.describe();
        const std::string status = tool_->run({"driver", "status"}).out;
        if (result.exitCode == kExitSuccess) {
            sawSuccess = true;
            EXPECT_NE(result.out.find("1 packets transmitted, 1 received"), std::string::npos) << result.out;
            expectNothingInstalled(status);
            continue;
        }
        EXPECT_EQ(result.exitCode, kExitFailure) << result.describe();
        const std::vector<std::string> told = lines(result.err);
        ASSERT_FALSE(told.empty()) << result.describe();
        EXPECT_EQ(told.back().rfind("duzaviv: ", 0), 0u) << result.err;
        EXPECT_NE(told.back().find("too many open files"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Win32 error"), std::string::npos) << result.err;
        if (told.back().find("closing the last connection") != std::string::npos) sawFailedClose = true;
        tool_->run({"driver", "remove"});
        expectNothingInstalled(tool_->run({"driver", "status"}).out);
    }
    EXPECT_TRUE(sawSuccess) << "no limit in the range was enough";
    EXPECT_TRUE(sawFailedClose) << "no limit in the range made a close fail";
}

class CorruptComponentRecord : public CorruptRecordTest {};

// The record left by a removal that was cut short or a disk that lost it: the next open's install fails at once
// naming it, instead of writing over it, and driver remove clears it for the next user.
TEST_P(CorruptComponentRecord, FailsTheNextOpenAtOnceNamingTheFileAndDriverRemoveRepairsIt) {
    const std::string record = directory_.file("machine") + "/netcfg/components/zolr_zolrndisuio";
    const std::string frame = peer().mac + " " + local().mac + " 88:b5 de ad be ef";
    ASSERT_EQ(tool_->run({"driver", "install"}).exitCode, kExitSuccess);
    const std::string whole = fileText(record);
    ASSERT_EQ(tool_->run({"driver", "remove"}).exitCode, kExitSuccess);
    { std::ofstream(record, std::ios::trunc) << GetParam().damage(whole); }

    const auto began = std::chrono::steady_clock::now();
    const ProcessResult refused = runLocal({"send", "-I", local().iface, frame});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    EXPECT_EQ(refused.exitCode, kExitFailure) << refused.describe();
    EXPECT_NE(refused.err.find("duzaviv: the network component record " + record +
                               " is corrupt; 'duzaviv driver remove' clears it"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(fileText(record), GetParam().damage(whole)) << "the record was written over";
    const ProcessResult status = tool_->run({"driver", "status"});
    EXPECT_NE(status.out.find("network component ZOLR_ZOLRNDISUIO: corrupt (" + record + " cannot be read"),
              std::string::npos)
        << status.out;

    expectDriverRemoveRepairs(frame);
}

INSTANTIATE_TEST_SUITE_P(
    Records, CorruptComponentRecord,
    ::testing::Values(kEmptyRecord, kGarbageRecord,
                      CorruptRecord{"HalfARecord",
                                    [](const std::string& whole) { return whole.substr(0, whole.find("inf=") + 8); }},
                      CorruptRecord{"AnotherComponentsRecord",
                                    [](const std::string& whole) {
                                        return std::regex_replace(whole, std::regex("id=ZOLR_ZOLRNDISUIO"), "id=MS_TCPIP");
                                    }}),
    rowName);

TEST_F(ToolInNamespaces, SendRefusesAFrameShorterThanAnEthernetHeader) {
    const ProcessResult result = runLocal({"send", "-I", local().iface, "ffff"});
    EXPECT_EQ(result.exitCode, kExitFailure) << result.describe();
    EXPECT_NE(result.err.find("no room for the 14-byte Ethernet header"), std::string::npos) << result.err;
}

}  // namespace
