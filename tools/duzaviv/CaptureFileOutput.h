#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace duzaviv {

// The bytes of a capture file being written, to a file or to standard output ("-"). They gather in a buffer of ours
// and go out in large writes when it fills, at flush() and at close(), so that a capture costs a system call per
// many frames rather than one per frame.
class CaptureFileOutput {
public:
    static constexpr std::size_t kBufferSize = 1 << 16;

    // Throws ToolError when the file cannot be created.
    explicit CaptureFileOutput(const std::string& path);
    ~CaptureFileOutput();
    CaptureFileOutput(const CaptureFileOutput&) = delete;
    CaptureFileOutput& operator=(const CaptureFileOutput&) = delete;

    void put(const void* bytes, std::size_t size) {
        if (size == 0) return;
        if (used_ + size > buffer_.size()) makeRoom(size);
        std::memcpy(buffer_.data() + used_, bytes, size);
        used_ += size;
        size_ += size;
    }
    // Hands everything put so far to the file; throws ToolError when that fails.
    void flush();
    bool pending() const { return used_ > 0; }
    // Flushes and closes; throws ToolError when anything failed to reach the file.
    void close();
    // True when the reader of standard output went away (a closed pipe): nothing more can be written.
    bool readerGone() const { return readerGone_; }
    // Every byte put so far, in the file or still in the buffer.
    std::uint64_t size() const { return size_; }

private:
    void makeRoom(std::size_t size);
    void fail(int error);

    std::string path_;
    int fd_;
    bool ownsFd_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    std::uint64_t size_ = 0;
    bool readerGone_ = false;
    // Standard output to a pipe, socket or terminal, whose reader may not take what is written.
    bool waitsForReader_ = false;
};

}  // namespace duzaviv
