// A second process for the machine-wide tests: it reads one command per line on stdin and answers one line on stdout,
// so a test can drive it step by step and kill it at any point.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/internal/SharedSection.h"
#include "platform/Win32.h"

namespace {

// Bounds the spin in passGate, so a gate that stays shut ends in the answer "gate never opened"
// instead of a process that spins on.
constexpr std::chrono::seconds kGateLimit{20};

// Handles stay open between commands, keyed by the name as the test wrote it. A later mutex-wait
// or svc-start finds here what an earlier mutex-create or svc-open stored, so that command has to
// come first.
std::map<std::string, HANDLE> mutexes;
std::map<std::string, SC_HANDLE> services;

// Turns each byte into one UTF-16 unit without decoding, so names and paths in commands must be
// plain ASCII.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string error(DWORD code) { return "error " + std::to_string(code); }

std::string waitResult(DWORD result) {
    switch (result) {
        case WAIT_OBJECT_0: return "object";
        case WAIT_ABANDONED: return "abandoned";
        case WAIT_TIMEOUT: return "timeout";
        // Covers WAIT_FAILED, whose cause is in the last error; it has to be read before any other
        // call changes it.
        default: return error(GetLastError());
    }
}

std::string mutexCreate(const std::string& name, int owner) {
    const std::u16string text = wide(name);
    HANDLE handle = CreateMutexW(nullptr, owner ? TRUE : FALSE, text.c_str());
    if (!handle) return error(GetLastError());
    // CreateMutexW returns a handle for a new and for an existing name alike, and only the last
    // error tells them apart. It is read before the map insertion, which may allocate and disturb
    // it.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    mutexes[name] = handle;
    return existed ? "existed" : "created";
}

std::string mutexClose(const std::string& name) {
    const BOOL closed = CloseHandle(mutexes[name]);
    mutexes.erase(name);
    return closed ? "ok" : error(GetLastError());
}

// Creates, owns and lets go of one name over and over; a second process inside at the same time is a violation.
std::string mutexRace(const std::string& name, int iterations) {
    const std::u16string text = wide(name);
    // The counter lies in memory shared between the processes, so it counts the owners in all of
    // them, not only in this one.
    volatile LONG* inside = platform::SharedSectionValue();
    for (int i = 0; i < iterations; ++i) {
        HANDLE handle = CreateMutexW(nullptr, TRUE, text.c_str());
        if (!handle) return error(GetLastError());
        // A fresh creation already owns the mutex. An existing one grants nothing despite the TRUE
        // above, so ownership has to be waited for. Waiting in both cases would add a second level
        // that the single release below does not undo.
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            const DWORD result = WaitForSingleObject(handle, INFINITE);
            if (result != WAIT_OBJECT_0) return "wait " + waitResult(result);
        }
        // The increment returns the new value: 1 means this process is alone inside, 2 that
        // another one owns the mutex at the same moment.
        if (InterlockedIncrement(inside) != 1) return "violation";
        InterlockedDecrement(inside);
        // Released before the close, because closing while owning would hand the next waiter an
        // abandoned mutex and end its race with "wait abandoned".
        if (!ReleaseMutex(handle)) return "release " + error(GetLastError());
        CloseHandle(handle);
    }
    return "ok";
}

// Spins until the gate word reaches phase, so that every process starts its operations at the same moment.
bool passGate(const std::string& gateFile, LONG phase) {
    const int fd = open(gateFile.c_str(), O_RDONLY);
    if (fd < 0) return false;
    void* page = mmap(nullptr, sizeof(LONG), PROT_READ, MAP_SHARED, fd, 0);
    // The mapping outlives the descriptor, so it can be closed here for the failed and the
    // successful mmap alike.
    close(fd);
    if (page == MAP_FAILED) return false;
    auto* gate = static_cast<volatile LONG*>(page);
    // The steady clock keeps the limit right when the system time is changed. The gate is compared
    // with >=, so a process waiting for phase 2 also passes when it first looks at 3.
    const auto limit = std::chrono::steady_clock::now() + kGateLimit;
    bool open = false;
    // Yielding, so that on a machine with fewer cores than processes the test itself still gets to open the gate.
    while (!(open = __atomic_load_n(gate, __ATOMIC_ACQUIRE) >= phase) && std::chrono::steady_clock::now() < limit)
        sched_yield();
    munmap(page, sizeof(LONG));
    return open;
}

// Adds (or takes away) one count times, alternating between two of the Interlocked operations.
void hammer(int count, bool up) {
    volatile LONG* value = platform::SharedSectionValue();
    for (int i = 0; i < count; ++i) {
        // Even steps use one operation and odd steps the other: a count of 5 upwards makes three
        // increments and two exchange-adds, 5 in total.
        if (up && i % 2 == 0) {
            InterlockedIncrement(value);
        } else if (up) {
            InterlockedExchangeAdd(value, 1);
        } else if (i % 2 == 0) {
            InterlockedDecrement(value);
        } else {
            LONG seen = *value;
            // The exchange returns the value it found, and only a result equal to seen means the
            // write happened. If seen is 7 but another process made it 9, nothing is written, seen
            // becomes 9 and the next try writes 8.
            for (LONG before; (before = InterlockedCompareExchange(value, seen - 1, seen)) != seen;) seen = before;
        }
    }
}

std::string statusText(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                              &needed))
        return error(GetLastError());
    // Three numbers with blanks between them: state, checkpoint and wait hint, so a running
    // service with nothing pending reads "4 0 0".
    return std::to_string(status.dwCurrentState) + " " + std::to_string(status.dwCheckPoint) + " " +
           std::to_string(status.dwWaitHint);
}

std::string serviceCommand(const std::string& command, const std::string& name, std::istringstream& words) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return error(GetLastError());
    const std::u16string text = wide(name);
    std::string answer = "ok";
    if (command == "svc-create") {
        std::string image;
        // Read up to the next blank, so the image path in the command cannot contain one.
        words >> image;
        const std::u16string imagePath = wide(image);
        SC_HANDLE service = CreateServiceW(manager, text.c_str(), text.c_str(), SERVICE_ALL_ACCESS,
                                           SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (service) services[name] = service;
        else answer = error(GetLastError());
    } else if (command == "svc-open") {
        SC_HANDLE service = OpenServiceW(manager, text.c_str(), SERVICE_ALL_ACCESS);
        if (service) services[name] = service;
        else answer = error(GetLastError());
    } else if (command == "svc-start") {
        if (!StartServiceW(services[name], 0, nullptr)) answer = error(GetLastError());
    } else if (command == "svc-stop") {
        SERVICE_STATUS status{};
        if (!ControlService(services[name], SERVICE_CONTROL_STOP, &status)) answer = error(GetLastError());
    } else if (command == "svc-query") {
        answer = statusText(services[name]);
    } else if (command == "svc-delete") {
        // The handle stays in the map after a delete; svc-close is still needed to let go of it.
        if (!DeleteService(services[name])) answer = error(GetLastError());
    } else if (command == "svc-close") {
        CloseServiceHandle(services[name]);
        services.erase(name);
    } else {
        answer = "unknown command";
    }
    CloseServiceHandle(manager);
    return answer;
}

std::string run(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    std::string name;
    words >> command;
    if (command == "ping") return "pong";
    if (command == "pid") return std::to_string(getpid());
    if (command == "count-read") {
        volatile LONG* value = platform::SharedSectionValue();
        return value ? std::to_string(*value) : error(GetLastError());
    }
    if (command == "count-add") {
        LONG amount = 0;
        words >> amount;
        volatile LONG* value = platform::SharedSectionValue();
        // InterlockedExchangeAdd returns the value before the addition, so the amount is added
        // once more for the answer: 5 with an amount of 3 answers 8.
        return value ? std::to_string(InterlockedExchangeAdd(value, amount) + amount) : error(GetLastError());
    }
    if (command == "place-take") {
        const int place = platform::SectionPlaces::take();
        return place < 0 ? error(GetLastError()) : std::to_string(place);
    }
    if (command == "places") return std::to_string(platform::SectionPlaces::living());
    if (command == "hammer") {
        std::string gate;
        LONG phase = 0;
        int count = 0;
        std::string direction;
        words >> gate >> phase >> count >> direction;
        // Called for its effect alone: the shared value is set up before "armed" goes out, so that
        // this work does not delay the first operation after the gate.
        platform::SharedSectionValue();
        // This command answers twice, "armed" here and its result at the end, so the test reads
        // two lines for it.
        std::cout << "armed" << std::endl;
        if (!passGate(gate, phase)) return "gate never opened";
        hammer(count, direction == "up");
        return "done";
    }
    // The commands from here on have a name as their second word. The stream is passed on, so
    // serviceCommand continues at the third.
    words >> name;
    if (command == "mutex-create") {
        int owner = 0;
        words >> owner;
        return mutexCreate(name, owner);
    }
    if (command == "mutex-wait") {
        DWORD milliseconds = 0;
        words >> milliseconds;
        return waitResult(WaitForSingleObject(mutexes[name], milliseconds));
    }
    if (command == "mutex-release") return ReleaseMutex(mutexes[name]) ? "ok" : error(GetLastError());
    if (command == "mutex-close") return mutexClose(name);
    if (command == "mutex-race") {
        int iterations = 0;
        words >> iterations;
        return mutexRace(name, iterations);
    }
    if (command.compare(0, 4, "svc-") == 0) return serviceCommand(command, name, words);
    return "unknown command";
}

}  // namespace

int main() {
    // The end of the input ends the process as "exit" does, so it also stops when the other side
    // closes its end.
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "exit") return 0;
        // The flush of std::endl matters: without it the answer could sit in the buffer while the
        // test waits for it.
        std::cout << run(line) << std::endl;
    }
    return 0;
}
