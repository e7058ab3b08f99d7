#pragma once

namespace zol {

// Keeps the calling thread's system error (the Win32 last error and errno) across a scope, so that writing a log
// line never changes the error that the code being logged is about to report.
class PreservedLastError {
public:
    PreservedLastError();
    ~PreservedLastError();
    PreservedLastError(const PreservedLastError&) = delete;
    PreservedLastError& operator=(const PreservedLastError&) = delete;

private:
    unsigned long lastError_;
    int errno_;
};

}  // namespace zol
