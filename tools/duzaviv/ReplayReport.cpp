#include "ReplayReport.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace duzaviv {

namespace {

constexpr std::uint64_t kNanosecondsPerMicrosecond = 1000;
constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;
constexpr std::uint64_t kMicrosecondsPerHundredth = 10000;
constexpr long double kBitsPerByte = 8;
constexpr long double kBitsPerMegabit = 1000000;

// value cut to its first decimals digits after the point.
std::string cut(long double value, int decimals) {
    long double scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    const unsigned long long scaled = static_cast<unsigned long long>(std::floor(value * scale));
    const unsigned long long whole = static_cast<unsigned long long>(scale);
    char text[64];
    std::snprintf(text, sizeof text, "%llu.%0*llu", scaled / whole, decimals, scaled % whole);
    return text;
}

}  // namespace

std::string ReplayReport::secondsText(std::uint64_t elapsedNs) {
    const std::uint64_t microseconds = elapsedNs / kNanosecondsPerMicrosecond;
    const unsigned long long seconds = microseconds / kMicrosecondsPerSecond;
    const unsigned long long fraction = microseconds % kMicrosecondsPerSecond;
    char text[48];
    if (seconds > 0) {
        std::snprintf(text, sizeof text, "%llu.%02llu", seconds, fraction / kMicrosecondsPerHundredth);
    } else {
        std::snprintf(text, sizeof text, "0.%06llu", fraction);
    }
    return text;
}

std::string ReplayReport::lines(unsigned long long frames, unsigned long long bytes, std::uint64_t elapsedNs) {
    // tcpreplay reckons in whole microseconds.
    const long double seconds = static_cast<long double>(elapsedNs / kNanosecondsPerMicrosecond) / kMicrosecondsPerSecond;
    const long double bytesPerSecond = seconds > 0 ? bytes / seconds : 0;
    const long double framesPerSecond = seconds > 0 ? frames / seconds : 0;
    const long double megabits = bytesPerSecond * kBitsPerByte / kBitsPerMegabit;
    return "Actual: " + std::to_string(frames) + " packets (" + std::to_string(bytes) + " bytes) sent in " +
           secondsText(elapsedNs) + " seconds\n" + "Rated: " + cut(bytesPerSecond, 1) + " Bps, " +
           cut(megabits, megabits < 1 ? 3 : 2) + " Mbps, " + cut(framesPerSecond, 2) + " pps\n";
}

std::string ReplayReport::clockText(std::uint64_t wallNs) {
    constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
    const time_t seconds = static_cast<time_t>(wallNs / kNanosecondsPerSecond);
    tm local{};
    localtime_r(&seconds, &local);
    char day[32];
    std::strftime(day, sizeof day, "%Y-%m-%d %H:%M:%S", &local);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%06llu", day,
                  static_cast<unsigned long long>(wallNs % kNanosecondsPerSecond / kNanosecondsPerMicrosecond));
    return text;
}

}  // namespace duzaviv
