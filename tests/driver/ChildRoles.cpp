#include "ChildRoles.h"

#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "duzAviv/internal/InstallCount.h"
#include "duzAviv/NdisDriver.h"

namespace driver_tests {

namespace {

constexpr int kHoldLimitSeconds = 60;

long countNow() {
    volatile LONG* count = duzAviv::installCount();
    return count ? static_cast<long>(*count) : -1;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool openAndBind(duzAviv::NdisDriver& driver, const char* adapter) {
    if (!driver.IsInstalled()) {
        say("not installed GetLastError=" + std::to_string(static_cast<unsigned long>(GetLastError())));
        return false;
    }
    if (!driver.BindToDevice(adapter)) {
        say("bind failed");
        return false;
    }
    return true;
}

int hold(const char* adapter, bool promiscuous = false) {
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigprocmask(SIG_BLOCK, &terminate, nullptr);
    bool ok;
    {
        duzAviv::NdisDriver driver(false, false, true);
        ok = openAndBind(driver, adapter);
        if (ok && promiscuous && !driver.SetPromiscuous(true)) {
            say("promiscuous mode refused");
            ok = false;
        }
        say("count=" + std::to_string(countNow()));
        say("ready");
        const timespec limit{kHoldLimitSeconds, 0};
        sigtimedwait(&terminate, nullptr, &limit);
    }
    say("closed count=" + std::to_string(countNow()));
    return ok ? 0 : 1;
}

int cycle(const char* adapter, int times) {
    // The parent collects the exit code with SIGTERM once "closed" is printed; it must not cut the exit short.
    signal(SIGTERM, SIG_IGN);
    int failures = 0;
    for (int i = 0; i < times; ++i) {
        duzAviv::NdisDriver driver(false, false, true);
        if (!openAndBind(driver, adapter)) ++failures;
    }
    say("closed count=" + std::to_string(countNow()) + " failures=" + std::to_string(failures));
    return failures == 0 ? 0 : 1;
}

// Opens and binds once, says "closing", stops itself and closes once continued: the parent can aim a SIGKILL at a
// moment of the close.
int once(const char* adapter) {
    signal(SIGTERM, SIG_IGN);
    bool ok;
    {
        duzAviv::NdisDriver driver(false, false, true);
        ok = openAndBind(driver, adapter);
        say(ok ? "closing" : "closing after a failure");
        raise(SIGSTOP);
    }
    say("closed count=" + std::to_string(countNow()));
    return ok ? 0 : 1;
}

// Opens, binds and closes until SIGTERM, at most kHoldLimitSeconds; a SIGKILL may land anywhere in a cycle.
int loop(const char* adapter) {
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigprocmask(SIG_BLOCK, &terminate, nullptr);
    say("looping");
    const time_t end = time(nullptr) + kHoldLimitSeconds;
    int failures = 0;
    const timespec none{0, 0};
    while (time(nullptr) < end && sigtimedwait(&terminate, nullptr, &none) < 0) {
        duzAviv::NdisDriver driver(false, false, true);
        if (!driver.IsInstalled() || !driver.BindToDevice(adapter)) ++failures;
    }
    say("closed count=" + std::to_string(countNow()) + " failures=" + std::to_string(failures));
    return failures == 0 ? 0 : 1;
}

void sayFailure(const char* step) {
    say(std::string("failed at ") + step + " GetLastError=" + std::to_string(static_cast<unsigned long>(GetLastError())));
}

// Lowers its own descriptor limit, then opens, binds and closes once, saying each step that failed.
int limited(const char* limit, const char* adapter) {
    signal(SIGTERM, SIG_IGN);
    rlimit descriptors{};
    getrlimit(RLIMIT_NOFILE, &descriptors);
    descriptors.rlim_cur = static_cast<rlim_t>(std::strtoul(limit, nullptr, 10));
    if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0) {
        say("setrlimit refused");
        return 2;
    }
    bool ok;
    {
        duzAviv::NdisDriver driver(false, false, true);
        ok = driver.IsInstalled();
        if (!ok) sayFailure("open");
        if (ok && !driver.BindToDevice(adapter)) {
            sayFailure("bind");
            ok = false;
        }
        if (!driver.Close()) {
            sayFailure("close");
            ok = false;
        }
    }
    say(ok ? "succeeded" : "failed");
    say("closed count=" + std::to_string(countNow()));
    return ok ? 0 : 1;
}

// Says "opening", then opens, binds and closes once, saying each step that failed: the parent can aim a removal of
// the driver at the open.
int announced(const char* adapter) {
    signal(SIGTERM, SIG_IGN);
    say("opening");
    bool ok;
    {
        duzAviv::NdisDriver driver(false, false, true);
        ok = openAndBind(driver, adapter);
        if (!driver.Close()) {
            sayFailure("close");
            ok = false;
        }
    }
    say("closed count=" + std::to_string(countNow()));
    return ok ? 0 : 1;
}

}  // namespace

int runChildRole(int argc, char** argv) {
    const std::string role = argc > 0 ? argv[0] : "";
    if (role == "hold" && argc == 2) return hold(argv[1]);
    if (role == "promiscuous" && argc == 2) return hold(argv[1], true);
    if (role == "loop" && argc == 2) return loop(argv[1]);
    if (role == "once" && argc == 2) return once(argv[1]);
    if (role == "announced" && argc == 2) return announced(argv[1]);
    if (role == "limited" && argc == 3) return limited(argv[1], argv[2]);
    if (role == "cycle" && argc == 3) return cycle(argv[1], std::atoi(argv[2]));
    std::fprintf(stderr, "unknown child role\n");
    return 2;
}

}  // namespace driver_tests
