#include "ScopedMachine.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform_testing {
namespace {

constexpr const char* kRootVariable = "DUZAVIV_MACHINE";

}  // namespace

ScopedMachine::ScopedMachine() : folder_("duzaviv-machine"), root_(folder_.path() + "/root") {
    const char* previous = std::getenv(kRootVariable);
    hadPrevious_ = previous != nullptr;
    if (previous) previous_ = previous;
    setenv(kRootVariable, root_.c_str(), 1);
}

ScopedMachine::~ScopedMachine() {
    if (hadPrevious_) {
        setenv(kRootVariable, previous_.c_str(), 1);
    } else {
        unsetenv(kRootVariable);
    }
}

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string narrow(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace platform_testing
