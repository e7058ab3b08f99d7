#pragma once

namespace zol {

// A handle to a resource that copies by value: copying copies the storage, destroying clears it.
// The resource itself is never deleted here; its owner keeps it alive while any handle is in use.
template <typename Storage>
class CopiedResource {
public:
    typedef typename Storage::Resource Resource;

    CopiedResource() = default;
    explicit CopiedResource(Resource* resource) : storage_(resource) {}
    CopiedResource(const CopiedResource&) = default;
    CopiedResource& operator=(const CopiedResource&) = default;
    ~CopiedResource() { storage_.set(nullptr); }

    Resource* get() const { return storage_.get(); }
    Resource* operator->() const { return storage_.get(); }
    Resource& operator*() const { return *storage_.get(); }
    explicit operator bool() const { return storage_.get() != nullptr; }

private:
    Storage storage_;
};

}  // namespace zol
