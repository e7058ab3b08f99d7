#include "WriteLayers.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "BenchFrames.h"
#include "CpuPair.h"
#include "CpuTime.h"
#include "RawLink.h"
#include "duzAviv/NdisDriver.h"
#include "platform/ndisuio/PacketChannel.h"

namespace driver_bench {
namespace {

using testing_support::CpuPair;
using testing_support::Netns;

using WriteOne = std::function<bool(duzAviv::Packet&)>;

// A layer makes its writer afresh for each round: a plain or pcap socket receives a copy of every frame that the
// other sockets on the adapter send, so it must not be there while another layer writes.
struct Contender {
    const char* name;
    std::function<WriteOne()> make;
    std::vector<double> rounds;
};

WriteOne rawSend(const std::string& iface) {
    auto link = std::make_shared<RawLink>(iface);
    return [link](duzAviv::Packet& frame) { return link->send(frame.getData(), frame.getSize()); };
}

WriteOne pcapInject(const std::string& iface) {
    char error[PCAP_ERRBUF_SIZE] = {};
    std::shared_ptr<pcap_t> pcap(pcap_create(iface.c_str(), error), [](pcap_t* p) {
        if (p != nullptr) pcap_close(p);
    });
    if (!pcap || pcap_set_immediate_mode(pcap.get(), 1) != 0 || pcap_activate(pcap.get()) < 0) return nullptr;
    return [pcap](duzAviv::Packet& frame) {
        return pcap_inject(pcap.get(), frame.getData(), frame.getSize()) == static_cast<int>(frame.getSize());
    };
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

std::vector<WriteLayers::Layer> WriteLayers::measure(const Netns& netns, std::size_t frameSize,
                                                     std::uint64_t framesPerRound, int rounds) {
    std::vector<Layer> layers;
    std::thread([&] {
        const CpuPair::Pin measuredCpu(CpuPair::Role::Measured);
        Netns::Enter inside(netns.local());
        const std::string iface = netns.local().iface;
        // The library's sockets do not see each other's frames, so these stay for every round.
        platform::ndisuio::PacketChannel engine;
        auto blocking = std::make_shared<duzAviv::NdisDriver>(false, false, false);
        auto timeouts = std::make_shared<duzAviv::NdisDriver>(false, false, true);
        if (engine.bind(iface) != platform::ndisuio::Status::Ok || !blocking->BindToDevice(iface.c_str()) ||
            !timeouts->BindToDevice(iface.c_str())) {
            return;
        }
        std::vector<Contender> contenders = {
            {"send() on AF_PACKET (floor)", [&] { return rawSend(iface); }, {}},
            {"pcap_inject", [&] { return pcapInject(iface); }, {}},
            {"the engine: PacketChannel::write",
             [&]() -> WriteOne {
                 return [&engine](duzAviv::Packet& frame) {
                     return engine.write(frame.getData(), frame.getSize()) == platform::ndisuio::Status::Ok;
                 };
             },
             {}},
            {"the Win32 layer: WriteFile, no OVERLAPPED",
             [&]() -> WriteOne {
                 return [blocking](duzAviv::Packet& frame) {
                     unsigned long written = 0;
                     return blocking->WriteFile(frame.getData(), frame.getSize(), &written,
                                                static_cast<OVERLAPPED*>(nullptr));
                 };
             },
             {}},
            {"WritePacket, blocking form",
             [&]() -> WriteOne {
                 return [blocking](duzAviv::Packet& frame) { return blocking->WritePacket(frame, 0) > 0; };
             },
             {}},
            {"WritePacket, time-out form",
             [&]() -> WriteOne {
                 return [timeouts](duzAviv::Packet& frame) { return timeouts->WritePacket(frame, 0) > 0; };
             },
             {}},
        };
        duzAviv::Packet frame = BenchFrames::flood(netns.local().mac, netns.peer().mac, frameSize);
        for (int round = 0; round < rounds; ++round) {
            for (Contender& contender : contenders) {
                WriteOne writeOne = contender.make();
                if (!writeOne) continue;
                const double before = CpuTime::thread();
                for (std::uint64_t i = 0; i < framesPerRound; ++i) writeOne(frame);
                contender.rounds.push_back((CpuTime::thread() - before) / static_cast<double>(framesPerRound));
            }
        }
        for (const Contender& contender : contenders) layers.push_back({contender.name, median(contender.rounds)});
        engine.unbind();
    }).join();
    return layers;
}

}  // namespace driver_bench
