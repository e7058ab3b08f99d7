#pragma once

#include <string>

namespace duzaviv {

// The round-trip figures of one ping run and the lines ping prints of them. Times are in microseconds.
class PingStatistics {
public:
    void sent() { ++transmitted_; }
    void received(double roundTripUs);

    unsigned long transmitted() const { return transmitted_; }
    unsigned long receivedCount() const { return received_; }

    // "64 bytes from 198.18.0.2: icmp_seq=1 time=0.123 ms"
    static std::string replyLine(unsigned int icmpBytes, const std::string& from, unsigned int sequence,
                                 double roundTripUs);
    // The blank line, the "--- DEST ping statistics ---" block and, when anything came back, the rtt line.
    std::string summary(const std::string& destination, double elapsedMs) const;
    // ping's precision: three significant digits below 100 ms, whole milliseconds above.
    static std::string formatMilliseconds(double roundTripUs);

private:
    unsigned long transmitted_ = 0;
    unsigned long received_ = 0;
    double minimumUs_ = 0;
    double maximumUs_ = 0;
    double sumUs_ = 0;
    double sumOfSquaresUs_ = 0;
};

}  // namespace duzaviv
