// libFuzzer harness for the INF reader: any bytes are either read or refused with an error, and whatever was read
// can be walked and looked up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/setupapi/InfFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::InfFile::Error error;
    const auto inf = platform::InfFile::parse(std::string(reinterpret_cast<const char*>(data), size), error);
    if (!inf) {
        if (error.code == 0) __builtin_trap();
        return 0;
    }
    std::size_t fields = 0;
    for (const auto& section : inf->sections()) {
        if (inf->findSection(section.name) == nullptr) __builtin_trap();
        for (const auto& line : section.lines) {
            fields += line.fields.size();
            if (line.hasKey) inf->value(section.name, line.key);
        }
    }
    inf->hasWin4Signature();
    // Every field stands on at least one byte of its own (a character or a comma), so there are never more.
    if (fields > size + 1) __builtin_trap();
    return 0;
}
