#pragma once

#include <string>

namespace duzaviv {

// The round-trip figures of one ping run and the lines ping prints of them. Times are in microseconds.
class PingStatistics {
public:
    void sent() { ++transmitted_; }
    void received(double roundTripUs);
    // A second reply to one request: its round trip counts in the figures, the reply not among those received.
    void duplicate(double roundTripUs);
    // Requests out when a reply came, itself included; the largest shows as ping's "pipe".
    void inFlight(unsigned long requests) {
        if (requests > pipe_) pipe_ = requests;
    }
    // An ICMP error came back for a request instead of its reply.
    void failed() { ++errors_; }

    unsigned long transmitted() const { return transmitted_; }
    unsigned long receivedCount() const { return received_; }
    unsigned long errorCount() const { return errors_; }
    unsigned long duplicateCount() const { return duplicates_; }

    // "64 bytes from 198.18.0.2: icmp_seq=1 ttl=64 time=0.123 ms"
    static std::string replyLine(unsigned int icmpBytes, const std::string& from, unsigned int sequence,
                                 unsigned int timeToLive, double roundTripUs, bool duplicate = false);
    // "From 198.18.0.1 icmp_seq=1 Destination Host Unreachable"; info is the four bytes after the error's checksum.
    static std::string errorLine(const std::string& from, unsigned int sequence, unsigned int type, unsigned int code,
                                 unsigned int info);
    // What ping says of an ICMP error of that type and code: "Time to live exceeded".
    static std::string errorText(unsigned int type, unsigned int code, unsigned int info);
    // The blank line, the "--- DEST ping statistics ---" block and, when anything came back, the rtt line (else an
    // empty line); elapsedMs
    // runs from the first request to the last request or reply. The rtt line also gives the mean gap between
    // requests and the smoothed round trip when withGaps is set, as ping does when it floods.
    std::string summary(const std::string& destination, double elapsedMs, bool withGaps = false) const;
    // The line ping prints on SIGQUIT: "\r3/4 packets, 25% loss, min/avg/ewma/max = ... ms\n".
    std::string interimLine() const;
    // ping's precision: three significant digits below 100 ms, whole milliseconds above.
    static std::string formatMilliseconds(double roundTripUs);

private:
    void addRoundTrip(double roundTripUs);
    unsigned long timed() const { return received_ + duplicates_; }

    unsigned long transmitted_ = 0;
    unsigned long received_ = 0;
    unsigned long errors_ = 0;
    unsigned long duplicates_ = 0;
    unsigned long pipe_ = 0;
    double minimumUs_ = 0;
    double maximumUs_ = 0;
    double sumUs_ = 0;
    double sumOfSquaresUs_ = 0;
    double smoothedUs_ = 0;  // ping's moving average: each round trip weighs one eighth
};

}  // namespace duzaviv
