#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "AdapterConnection.h"

namespace duzaviv {

// A connection of its own filtered to ARP whose thread answers requests for our own address, which the system
// does not answer when it does not own that address. The thread reads the connection for as long as the object
// lives.
class ArpService {
public:
    ArpService(const std::string& adapter, const std::string& ownMAC, const std::string& ownIPv4);
    ~ArpService();
    ArpService(const ArpService&) = delete;
    ArpService& operator=(const ArpService&) = delete;

    // Stops answering and closes the connection; throws ToolError as AdapterConnection::close does, so that a
    // failed close is never left to a destructor that cannot say so.
    void close();

private:
    void receiveLoop();
    void handle(const duzAviv::Packet& frame);

    AdapterConnection connection_;
    const zol::String ownMAC_;
    const zol::String ownIPv4_;
    std::atomic<bool> stopping_{false};

    std::thread thread_;  // last: starts once every member above exists
};

}  // namespace duzaviv
