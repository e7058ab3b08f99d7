#include "CaptureInput.h"

#include <cerrno>
#include <cstring>

#include "ToolError.h"

namespace duzaviv {

namespace {

const char kStandardInput[] = "-";
constexpr std::size_t kSkipPiece = 4096;

std::string displayName(const std::string& path) { return path == kStandardInput ? "standard input" : "'" + path + "'"; }

}  // namespace

CaptureInput::CaptureInput(const std::string& path)
    : path_(path), file_(path == kStandardInput ? stdin : std::fopen(path.c_str(), "rb")) {
    if (file_ == nullptr) throw ToolError(kExitFailure, "cannot read '" + path + "': " + std::strerror(errno));
}

CaptureInput::~CaptureInput() {
    if (file_ != stdin) std::fclose(file_);
}

std::size_t CaptureInput::peek(void* bytes, std::size_t size) {
    if (size > kLongestPeek) size = kLongestPeek;
    if (heldCount_ < size) heldCount_ += fromFile(held_ + heldCount_, size - heldCount_);
    const std::size_t shown = heldCount_ < size ? heldCount_ : size;
    std::memcpy(bytes, held_, shown);
    return shown;
}

std::size_t CaptureInput::read(void* bytes, std::size_t size) {
    std::uint8_t* to = static_cast<std::uint8_t*>(bytes);
    const std::size_t fromHeld = heldCount_ < size ? heldCount_ : size;
    if (fromHeld > 0) {
        std::memcpy(to, held_, fromHeld);
        std::memmove(held_, held_ + fromHeld, heldCount_ - fromHeld);
        heldCount_ -= fromHeld;
    }
    const std::size_t got = fromHeld + fromFile(to + fromHeld, size - fromHeld);
    offset_ += got;
    return got;
}

std::size_t CaptureInput::fromFile(std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t got = std::fread(bytes, 1, size, file_);
    if (got < size) {
        if (std::ferror(file_)) {
            throw ToolError(kExitFailure, "reading " + displayName(path_) + " failed: " + std::strerror(errno));
        }
        ended_ = true;
    }
    return got;
}

std::uint64_t CaptureInput::skip(std::uint64_t size) {
    std::uint8_t piece[kSkipPiece];
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want = size - done < sizeof piece ? static_cast<std::size_t>(size - done) : sizeof piece;
        const std::size_t got = read(piece, want);
        done += got;
        if (got < want) break;
    }
    return done;
}

}  // namespace duzaviv
