#include "WireView.h"

namespace duzaviv {

std::uint16_t WireView::u16(std::size_t offset) const {
    if (!has(offset, 2)) return 0;
    return static_cast<std::uint16_t>((bytes_[offset] << 8) | bytes_[offset + 1]);
}

std::uint32_t WireView::u32(std::size_t offset) const {
    if (!has(offset, 4)) return 0;
    return (static_cast<std::uint32_t>(u16(offset)) << 16) | u16(offset + 2);
}

WireView WireView::from(std::size_t offset) const {
    if (offset >= size_) return WireView(bytes_ == nullptr ? nullptr : bytes_ + size_, 0);
    return WireView(bytes_ + offset, size_ - offset);
}

}  // namespace duzaviv
