#include "PingStatistics.h"

#include <cmath>
#include <cstdio>

namespace duzaviv {

namespace {

constexpr double kMicrosecondsPerMillisecond = 1000.0;
constexpr double kPercent = 100.0;

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

void PingStatistics::received(double roundTripUs) {
    if (received_ == 0 || roundTripUs < minimumUs_) minimumUs_ = roundTripUs;
    if (received_ == 0 || roundTripUs > maximumUs_) maximumUs_ = roundTripUs;
    ++received_;
    sumUs_ += roundTripUs;
    sumOfSquaresUs_ += roundTripUs * roundTripUs;
}

std::string PingStatistics::formatMilliseconds(double roundTripUs) {
    const double ms = roundTripUs / kMicrosecondsPerMillisecond;
    if (ms >= 99.95) return printed("%.0f", ms);
    if (ms >= 9.995) return printed("%.1f", ms);
    if (ms >= 0.9995) return printed("%.2f", ms);
    return printed("%.3f", ms);
}

std::string PingStatistics::replyLine(unsigned int icmpBytes, const std::string& from, unsigned int sequence,
                                      double roundTripUs) {
    return std::to_string(icmpBytes) + " bytes from " + from + ": icmp_seq=" + std::to_string(sequence) +
           " time=" + formatMilliseconds(roundTripUs) + " ms";
}

std::string PingStatistics::summary(const std::string& destination, double elapsedMs) const {
    const double lost = transmitted_ == 0 ? 0 : kPercent * double(transmitted_ - received_) / double(transmitted_);
    std::string text = "\n--- " + destination + " ping statistics ---\n" + std::to_string(transmitted_) +
                       " packets transmitted, " + std::to_string(received_) + " received, " +
                       printed("%g", lost) + "% packet loss, time " + printed("%.0f", elapsedMs) + "ms\n";
    if (received_ == 0) return text;
    const double mean = sumUs_ / double(received_);
    const double variance = sumOfSquaresUs_ / double(received_) - mean * mean;
    // Rounding can make the variance of equal times a tiny negative number.
    const double deviation = variance > 0 ? std::sqrt(variance) : 0;
    const auto ms = [](double us) { return printed("%.3f", us / kMicrosecondsPerMillisecond); };
    text += "rtt min/avg/max/mdev = " + ms(minimumUs_) + "/" + ms(mean) + "/" + ms(maximumUs_) + "/" +
            ms(deviation) + " ms\n";
    return text;
}

}  // namespace duzaviv
