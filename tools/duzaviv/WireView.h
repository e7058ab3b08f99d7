#pragma once

#include <cstddef>
#include <cstdint>

namespace duzaviv {

// Read-only access to the bytes of a captured frame that never goes past its end: a field beyond it reads as 0,
// so a decoder asks has() once for a header and then reads its fields freely. Multi-byte fields are big-endian.
class WireView {
public:
    WireView() = default;
    WireView(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(bytes == nullptr ? 0 : size) {}

    const std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    bool has(std::size_t offset, std::size_t count) const { return offset <= size_ && count <= size_ - offset; }

    std::uint8_t u8(std::size_t offset) const { return has(offset, 1) ? bytes_[offset] : 0; }
    std::uint16_t u16(std::size_t offset) const;
    std::uint32_t u32(std::size_t offset) const;

    // The bytes from offset on (none when it lies past the end), and the first count of them (clipped).
    WireView from(std::size_t offset) const;
    WireView first(std::size_t count) const { return WireView(bytes_, count < size_ ? count : size_); }

private:
    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace duzaviv
