/*
 * Takes and gives back a named mutex and keeps a description of its holder in a registry value
 * beside it. The mutex alone decides who holds the lock; the registry text only tells others who
 * that is. acquire writes the note after it has won the mutex, release deletes it before letting
 * go, and a caller that timed out gets a copy of it.
 */
#include "WriteLock.h"

#include <objbase.h>

#include <cstring>
#include <cwchar>

namespace {

const wchar_t kMutexName[] = L"ZolrNetCfgStandInWriteLock";
const wchar_t kHolderKey[] = L"SOFTWARE\\Microsoft\\Network";
const wchar_t kHolderValue[] = L"NetCfgLockHolder";
constexpr DWORD kLongestDescription = 512;

void noteHolder(const wchar_t* client) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHolderKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const wchar_t* text = client != nullptr ? client : L"";
    RegSetValueExW(key, kHolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void forgetHolder() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHolderKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, kHolderValue);
    RegCloseKey(key);
}

// The description as a copy of the caller's to free, or null when nobody is noted.
wchar_t* notedHolder() {
    wchar_t text[kLongestDescription] = {};
    // One character less than the buffer, so the zeroed last one always ends the text. A longer
    // description makes the read fail and counts as none.
    DWORD size = sizeof text - sizeof text[0];
    DWORD type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kHolderKey, kHolderValue, RRF_RT_REG_SZ, &type, text, &size) !=
        ERROR_SUCCESS)
        return nullptr;
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy != nullptr) std::memcpy(copy, text, bytes);
    return copy;
}

}  // namespace

HRESULT WriteLock::acquire(DWORD timeoutMs, const wchar_t* client, wchar_t** holder) {
    if (holder != nullptr) *holder = nullptr;
    // Taking the lock again through the same object succeeds at once and is not counted: one
    // release ends it.
    if (mutex_ != nullptr) return S_OK;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    if (mutex == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    const DWORD waited = WaitForSingleObject(mutex, timeoutMs);
    // A holder that died gave the lock back with its process.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        mutex_ = mutex;
        noteHolder(client);
        return S_OK;
    }
    CloseHandle(mutex);
    if (waited != WAIT_TIMEOUT) return HRESULT_FROM_WIN32(GetLastError());
    if (holder != nullptr) *holder = notedHolder();
    return S_FALSE;
}

HRESULT WriteLock::release() {
    if (mutex_ == nullptr) return S_FALSE;
    // The note goes while the mutex is still held; afterwards it could already be the next
    // holder's note that is deleted.
    forgetHolder();
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    mutex_ = nullptr;
    return S_OK;
}

HRESULT WriteLock::holderOf(wchar_t** holder) {
    *holder = notedHolder();
    return *holder != nullptr ? S_OK : S_FALSE;
}
