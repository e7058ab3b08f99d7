#pragma once

#include <windows.h>

// The network configuration's machine-wide write lock: a named mutex, so that a holder that dies gives it back, and
// the holder's description in the registry, for the programs that wait for it in vain.
class WriteLock {
public:
    WriteLock() = default;
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    ~WriteLock() { release(); }

    // S_OK when taken within timeoutMs; S_FALSE when another holds it, with its description in *holder (allocated
    // with CoTaskMemAlloc) when holder is given.
    HRESULT acquire(DWORD timeoutMs, const wchar_t* client, wchar_t** holder);
    // S_OK when it was held, S_FALSE when not.
    HRESULT release();
    bool held() const { return mutex_ != nullptr; }
    // S_OK with the holder's description when anyone holds it, S_FALSE when nobody does.
    static HRESULT holderOf(wchar_t** holder);

private:
    HANDLE mutex_ = nullptr;
};
