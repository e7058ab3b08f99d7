#include "PingStatistics.h"

#include <cmath>
#include <cstdio>

namespace duzaviv {

namespace {

constexpr double kMicrosecondsPerMillisecond = 1000.0;
constexpr double kPercent = 100.0;
constexpr double kSmoothingWeight = 1.0 / 8;

constexpr unsigned int kDestinationUnreachable = 3;
constexpr unsigned int kSourceQuench = 4;
constexpr unsigned int kRedirect = 5;
constexpr unsigned int kTimeExceeded = 11;
constexpr unsigned int kParameterProblem = 12;
constexpr unsigned int kFragmentationNeeded = 4;

// ping's texts for the codes of Destination Unreachable, in code order.
const char* const kUnreachableTexts[] = {
    "Destination Net Unreachable",
    "Destination Host Unreachable",
    "Destination Protocol Unreachable",
    "Destination Port Unreachable",
    "Frag needed and DF set",
    "Source Route Failed",
    "Destination Net Unknown",
    "Destination Host Unknown",
    "Source Host Isolated",
    "Destination Net Prohibited",
    "Destination Host Prohibited",
    "Destination Net Unreachable for Type of Service",
    "Destination Host Unreachable for Type of Service",
    "Packet filtered",
    "Precedence Violation",
    "Precedence Cutoff",
};
const char* const kRedirectTexts[] = {
    "Redirect Network",
    "Redirect Host",
    "Redirect Type of Service and Network",
    "Redirect Type of Service and Host",
};
const char* const kTimeExceededTexts[] = {
    "Time to live exceeded",
    "Frag reassembly time exceeded",
};

template <std::size_t N>
std::string coded(const char* const (&texts)[N], unsigned int code, const char* badCode) {
    if (code < N) return texts[code];
    return std::string(badCode) + ", Bad Code: " + std::to_string(code);
}

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string milliseconds(double us) { return printed("%.3f", us / kMicrosecondsPerMillisecond); }

}  // namespace

void PingStatistics::received(double roundTripUs) {
    addRoundTrip(roundTripUs);
    ++received_;
}

void PingStatistics::duplicate(double roundTripUs) {
    addRoundTrip(roundTripUs);
    ++duplicates_;
}

void PingStatistics::addRoundTrip(double roundTripUs) {
    const bool first = timed() == 0;
    if (first || roundTripUs < minimumUs_) minimumUs_ = roundTripUs;
    if (first || roundTripUs > maximumUs_) maximumUs_ = roundTripUs;
    smoothedUs_ = first ? roundTripUs : smoothedUs_ + (roundTripUs - smoothedUs_) * kSmoothingWeight;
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
                                      unsigned int timeToLive, double roundTripUs, bool duplicate) {
    return std::to_string(icmpBytes) + " bytes from " + from + ": icmp_seq=" + std::to_string(sequence) +
           " ttl=" + std::to_string(timeToLive) + " time=" + formatMilliseconds(roundTripUs) + " ms" +
           (duplicate ? " (DUP!)" : "");
}

std::string PingStatistics::errorText(unsigned int type, unsigned int code, unsigned int info) {
    switch (type) {
        case kDestinationUnreachable: {
            std::string text = coded(kUnreachableTexts, code, "Dest Unreachable");
            if (code == kFragmentationNeeded) text += " (mtu = " + std::to_string(info & 0xFFFF) + ")";
            return text;
        }
        case kSourceQuench: return "Source Quench";
        case kRedirect: return coded(kRedirectTexts, code, "Redirect");
        case kTimeExceeded: return coded(kTimeExceededTexts, code, "Time exceeded");
        case kParameterProblem: return "Parameter problem: pointer = " + std::to_string(info >> 24);
        default: return "Bad ICMP type: " + std::to_string(type);
    }
}

std::string PingStatistics::errorLine(const std::string& from, unsigned int sequence, unsigned int type,
                                      unsigned int code, unsigned int info) {
    return "From " + from + " icmp_seq=" + std::to_string(sequence) + " " + errorText(type, code, info);
}

std::string PingStatistics::summary(const std::string& destination, double elapsedMs, bool withGaps) const {
    std::string text = "\n--- " + destination + " ping statistics ---\n" + std::to_string(transmitted_) +
                       " packets transmitted, " + std::to_string(received_) + " received";
    if (duplicates_ > 0) text += ", +" + std::to_string(duplicates_) + " duplicates";
    if (errors_ > 0) text += ", +" + std::to_string(errors_) + " errors";
    if (transmitted_ > 0) {
        const double lost = kPercent * double(transmitted_ - received_) / double(transmitted_);
        text += ", " + printed("%g", lost) + "% packet loss, time " + printed("%.0f", elapsedMs) + "ms";
    }
    text += "\n";
    // Without a round-trip line ping ends the block with an empty line.
    if (timed() == 0) return text + "\n";
    const double mean = sumUs_ / double(timed());
    const double variance = sumOfSquaresUs_ / double(timed()) - mean * mean;
    // Rounding can make the variance of equal times a tiny negative number.
    const double deviation = variance > 0 ? std::sqrt(variance) : 0;
    text += "rtt min/avg/max/mdev = " + milliseconds(minimumUs_) + "/" + milliseconds(mean) + "/" +
            milliseconds(maximumUs_) + "/" + milliseconds(deviation) + " ms";
    if (pipe_ > 1) text += ", pipe " + std::to_string(pipe_);
    if (withGaps && transmitted_ > 1) {
        const double gapUs = elapsedMs * kMicrosecondsPerMillisecond / double(transmitted_ - 1);
        text += ", ipg/ewma " + milliseconds(gapUs) + "/" + milliseconds(smoothedUs_) + " ms";
    }
    return text + "\n";
}

std::string PingStatistics::interimLine() const {
    const unsigned long lost = transmitted_ == 0 ? 0 : (transmitted_ - received_) * 100 / transmitted_;
    std::string text = "\r" + std::to_string(received_) + "/" + std::to_string(transmitted_) + " packets, " +
                       std::to_string(lost) + "% loss";
    if (timed() > 0) {
        text += ", min/avg/ewma/max = " + milliseconds(minimumUs_) + "/" + milliseconds(sumUs_ / double(timed())) +
                "/" + milliseconds(smoothedUs_) + "/" + milliseconds(maximumUs_) + " ms";
    }
    return text + "\n";
}

}  // namespace duzaviv
