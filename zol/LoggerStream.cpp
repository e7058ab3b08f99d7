#include "zol/LoggerStream.h"

#include <cstdio>

namespace zol {

LoggerStream::LoggerStream(unsigned int sourceLine) {
    *this + sourceLine;
    append(" ");
}

LoggerStream& LoggerStream::operator+(unsigned long number) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lu", number);
    append(digits);
    return *this;
}

LoggerStream& LoggerStream::operator<<(long number) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%ld", number);
    append(digits);
    return *this;
}

}  // namespace zol
