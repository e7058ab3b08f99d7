#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/internal/Clock.h"

namespace platform {

// A clock that does not wait: a sleep or a finite wait that is not ready advances it at once and is recorded; an
// INFINITE wait still blocks until ready.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(std::uint64_t start = 0) : now_(start) {}

    std::uint64_t now() override;
    void sleep(DWORD milliseconds) override;
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, DWORD milliseconds,
                 const std::function<bool()>& ready) override;

    // Every sleep, and every wait that ran out, in milliseconds, in order.
    std::vector<DWORD> sleeps();
    std::vector<DWORD> expiredWaits();
    void advance(std::uint64_t milliseconds);

private:
    std::mutex mutex_;
    std::uint64_t now_;
    std::vector<DWORD> sleeps_;
    std::vector<DWORD> expiredWaits_;
};

}  // namespace platform
