#pragma once

#include "zol/Export.h"
#include "zol/String.h"

namespace zol {

// The text of one log message: the source line, a blank, then the pieces in the order given.
class ZOL_API LoggerStream : public String {
public:
    explicit LoggerStream(unsigned int sourceLine);

    // Appends the number in decimal.
    LoggerStream& operator+(unsigned long number);

    LoggerStream& operator<<(const char* text) { append(text); return *this; }
    LoggerStream& operator<<(const String& text) { append(text); return *this; }
    LoggerStream& operator<<(unsigned long number) { return *this + number; }
    LoggerStream& operator<<(unsigned int number) { return *this + number; }
    LoggerStream& operator<<(unsigned short number) { return *this + number; }
    LoggerStream& operator<<(long number);
    LoggerStream& operator<<(int number) { return *this << static_cast<long>(number); }
};

}  // namespace zol
