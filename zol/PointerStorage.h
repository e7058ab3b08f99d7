#pragma once

namespace zol {

// Storage of a plain pointer to T, neither counted nor deleted. The two numbers are the foundation library's
// resource tags; this storage gives them no meaning of its own.
template <typename T, int Tag, int Policy>
class PointerStorage {
public:
    typedef T Resource;

    PointerStorage() = default;
    explicit PointerStorage(T* pointer) : pointer_(pointer) {}

    T* get() const { return pointer_; }
    void set(T* pointer) { pointer_ = pointer; }

private:
    T* pointer_ = nullptr;
};

}  // namespace zol
