#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace duzaviv {

// The bytes of a capture file or of standard input ("-"), read front to back in large pieces, with the count of bytes
// taken so far so that a damaged file can be reported with the place of the damage. Every wait for more bytes also
// waits for Ctrl-C, SIGTERM and SIGHUP (SignalFlag), so that a pipe whose writer stays silent, or a file of any
// size, never keeps a command from ending when asked.
class CaptureInput {
public:
    static constexpr std::size_t kLongestPeek = 8;

    // Throws ToolError when the file cannot be opened.
    explicit CaptureInput(const std::string& path);
    ~CaptureInput();
    CaptureInput(const CaptureInput&) = delete;
    CaptureInput& operator=(const CaptureInput&) = delete;

    // Copies up to size bytes; fewer only at the end of the input. Throws ToolError when the input cannot be read,
    // StopSignalled when a stop signal came first (as peek and skip do).
    std::size_t read(void* bytes, std::size_t size);
    // Copies the next size bytes (at most kLongestPeek) without taking them: the next read begins with them again.
    std::size_t peek(void* bytes, std::size_t size);
    // Passes over up to size bytes without keeping them; fewer only at the end of the input.
    std::uint64_t skip(std::uint64_t size);
    // Called before the input waits for its writer (never for a regular file, which is always ready), so that what
    // was made of the bytes so far can go out meanwhile.
    void beforeWaiting(std::function<void()> hook) { beforeWaiting_ = std::move(hook); }
    // True once a read has met the end of the input.
    bool ended() const { return ended_ && heldCount_ == 0; }
    std::uint64_t offset() const { return offset_; }
    const std::string& path() const { return path_; }

private:
    std::size_t fromFile(std::uint8_t* bytes, std::size_t size);
    void refill();
    bool readyNow() const;

    std::string path_;
    int fd_;
    bool ownsFd_;
    bool regularFile_ = false;
    std::vector<std::uint8_t> piece_;
    std::size_t pieceBegin_ = 0;
    std::size_t pieceEnd_ = 0;
    std::uint8_t held_[kLongestPeek];
    std::size_t heldCount_ = 0;
    bool ended_ = false;
    std::uint64_t offset_ = 0;
    std::function<void()> beforeWaiting_;
};

}  // namespace duzaviv
