#pragma once

#include <cstring>
#include <memory>

#include "zol/Types.h"

namespace zol {

// A growable array that owns one allocation.
// Invariant: either empty (data null, storage null, size 0), or data == storage, size >= 1 and the
// allocation holds at least size elements. The allocation may be longer than size after a reusing
// assign; its length is not recorded.
template <typename T>
class Buffer {
public:
    Buffer() = default;

    Buffer(unsigned int size, bool zeroFill) {
        if (size == 0) return;
        T* allocation = zeroFill ? new T[size]() : new T[size];
        adopt(allocation, size);
    }

    Buffer(const Buffer& other) { assign(other.data_, other.size_); }

    Buffer& operator=(const Buffer& other) {
        if (this != &other) assign(other.data_, other.size_);
        return *this;
    }

    ~Buffer() = default;

    T* getData() const { return data_; }
    Uint32 getSize() const { return size_; }

    // Copies size elements from source, which must not lie inside this buffer's own storage.
    // Reuses the allocation when the new content is more than half of, and at most, the current size.
    void assign(const T* source, unsigned int size) {
        if (size == 0) {
            clear();
            return;
        }
        if (size <= size_ && size > (size_ >> 1) && storage_ != nullptr) {
            std::memcpy(storage_.get(), source, size * sizeof(T));
            size_ = size;
            return;
        }
        T* allocation = new T[size];
        std::memcpy(allocation, source, size * sizeof(T));
        adopt(allocation, size);
    }

    // Takes ownership of a fresh array allocation; with size 0 the allocation is freed at once.
    void adopt(T* allocation, unsigned int size) {
        if (size == 0) {
            delete[] allocation;
            clear();
            return;
        }
        data_ = allocation;
        storage_.reset(allocation);
        size_ = size;
    }

    // Changes the size keeping the leading elements; any size change reallocates.
    void resize(unsigned int size, bool zeroFill) {
        if (size == 0) {
            clear();
            return;
        }
        if (size == size_) return;
        T* allocation = new T[size];
        const unsigned int kept = size < size_ ? size : size_;
        if (kept > 0) std::memcpy(allocation, data_, kept * sizeof(T));
        if (zeroFill) std::memset(allocation + kept, 0, (size - kept) * sizeof(T));
        adopt(allocation, size);
    }

private:
    void clear() {
        storage_.reset();
        data_ = nullptr;
        size_ = 0;
    }

    T* data_ = nullptr;
    std::unique_ptr<T[]> storage_;
    Uint32 size_ = 0;
};

}  // namespace zol
