#include "zol/Process.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <thread>

#include "zol/windows/HostFolder.h"

namespace zol {

namespace {

constexpr DWORD kChunkSize = 4096;

// Inheritable handles exist from the pipes' creation until the child has its copies; another exec on another thread
// in that window would hand them to its own child too, and then a pipe would stay open for as long as that one runs.
std::mutex& inheritanceWindow() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE get() const { return handle_; }
    HANDLE* receive() {
        reset();
        return &handle_;
    }
    void reset() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// One of the child's three streams: the write end of a pipe that this process reads, or an inheritable copy of the
// host program's own stream.
struct ChildStream {
    ProcessOutputHandler* handler = nullptr;
    OwnedHandle read;
    OwnedHandle childEnd;

    bool openPipe() {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(read.receive(), childEnd.receive(), &inheritable, 0)) return false;
        return SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0) != FALSE;
    }

    // A host program without that stream (no console, nothing redirected) gives the child none either.
    bool inheritHostStream(DWORD which) {
        const HANDLE host = GetStdHandle(which);
        if (host == nullptr || host == INVALID_HANDLE_VALUE) return true;
        const HANDLE self = GetCurrentProcess();
        return DuplicateHandle(self, host, self, childEnd.receive(), 0, TRUE, DUPLICATE_SAME_ACCESS) != FALSE;
    }

    bool prepare(DWORD which) { return handler != nullptr ? openPipe() : inheritHostStream(which); }
};

// Output handlers are called one at a time, also when both streams have the same handler.
void drain(ChildStream& stream, std::mutex& handlers) {
    char chunk[kChunkSize];
    DWORD got = 0;
    while (ReadFile(stream.read.get(), chunk, kChunkSize, &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> lock(handlers);
        stream.handler->output(chunk, got);
    }
}

// The command line that the child's runtime splits into its arguments: blanks separate words and double quotes
// group them, as the arguments text says.
std::wstring commandLineOf(const std::wstring& program, const String& arguments) {
    std::wstring line = L"\"" + program + L"\"";
    if (!arguments.empty()) line += L" " + std::wstring(arguments.getUCS2Buffer(), arguments.size());
    return line;
}

}  // namespace

Process::Process(const String& program, const String& arguments) : program_(program), arguments_(arguments) {}

int Process::exec(int executionType, ProcessOutputHandler* output, ProcessOutputHandler* errors) {
    if (executionType != EXECUTE_AND_WAIT) return NOT_RUN;
    const std::wstring path = windows::resolveBesideHostProgram(program_);
    if (path.empty()) return NOT_RUN;
    std::wstring commandLine = commandLineOf(path, arguments_);

    ChildStream input, outputStream, errorStream;
    outputStream.handler = output;
    errorStream.handler = errors;
    PROCESS_INFORMATION child{};
    {
        std::lock_guard<std::mutex> window(inheritanceWindow());
        if (!input.prepare(STD_INPUT_HANDLE) || !outputStream.prepare(STD_OUTPUT_HANDLE) ||
            !errorStream.prepare(STD_ERROR_HANDLE))
            return NOT_RUN;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input.childEnd.get();
        startup.hStdOutput = outputStream.childEnd.get();
        startup.hStdError = errorStream.childEnd.get();
        if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                            &child))
            return NOT_RUN;
        // The child holds its own copies now; the pipes end when it closes them.
        input.childEnd.reset();
        outputStream.childEnd.reset();
        errorStream.childEnd.reset();
    }
    OwnedHandle process(child.hProcess);
    OwnedHandle thread(child.hThread);

    std::mutex handlers;
    std::thread errorReader;
    if (errors != nullptr) errorReader = std::thread(drain, std::ref(errorStream), std::ref(handlers));
    if (output != nullptr) drain(outputStream, handlers);
    if (errorReader.joinable()) errorReader.join();

    DWORD exitCode = 0;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &exitCode))
        return NOT_RUN;
    return static_cast<int>(exitCode);
}

}  // namespace zol
