#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "AdapterConnection.h"

namespace duzaviv {

// A connection of its own filtered to ARP that finds the MAC of an address asked for with resolve and, when told
// to, answers requests for our own address, which the system does not answer when it does not own that address.
// Only an answering service has a thread, which reads the connection for as long as the object lives; without it
// resolve reads on the caller's thread and the object ends as soon as it is destroyed.
class ArpService {
public:
    static constexpr unsigned int kAttempts = 3;
    static constexpr unsigned int kAttemptWaitMs = 1000;

    ArpService(const std::string& adapter, const std::string& ownMAC, const std::string& ownIPv4,
               bool answerRequests);
    ~ArpService();
    ArpService(const ArpService&) = delete;
    ArpService& operator=(const ArpService&) = delete;

    // The MAC that ipv4 answered with, upper-case colon text; empty when nobody answered in time.
    std::string resolve(const std::string& ipv4, unsigned int attempts = kAttempts,
                        unsigned int attemptWaitMs = kAttemptWaitMs);
    unsigned int answeredRequests() const { return answered_.load(); }
    // Stops answering and closes the connection; throws ToolError as AdapterConnection::close does, so that a
    // failed close is never left to a destructor that cannot say so.
    void close();

    // The same question on a connection of the caller's, bound and filtered to ARP, read on the caller's thread;
    // nobody else may read that connection meanwhile.
    static std::string resolveOn(duzAviv::NdisDriver& driver, const std::string& ownMAC, const std::string& ownIPv4,
                                 const std::string& ipv4, unsigned int attempts = kAttempts,
                                 unsigned int attemptWaitMs = kAttemptWaitMs);

private:
    void receiveLoop();

    void handle(const duzAviv::Packet& frame);
    void write(duzAviv::Packet& frame);

    AdapterConnection connection_;
    const std::string ownMAC_;
    const std::string ownIPv4_;
    const bool answerRequests_;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned int> answered_{0};

    std::mutex writeMutex_;  // the resolver and the answerer write from two threads

    std::mutex resolveMutex_;
    std::condition_variable resolved_;
    std::string wanted_;
    std::string found_;

    std::thread thread_;  // last: starts once every member above exists; only when answering
};

}  // namespace duzaviv
