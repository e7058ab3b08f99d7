#pragma once

#include <memory>

#include "zol/Export.h"

namespace zol {

class ThreadPool;
struct ThreadJob;

// Runs a routine on a thread of its own and waits for it. Threads are taken from a pool of parked workers, so
// starting one costs a wake-up rather than a thread creation.
class ZOL_API ManagedThread {
public:
    typedef int (*Routine)(ManagedThread& thread);

    // joinable: the caller joins the routine; a thread that is not joinable is joined by the destructor.
    ManagedThread(Routine routine, void* userData, bool joinable);
    ~ManagedThread();
    ManagedThread(const ManagedThread&) = delete;
    ManagedThread& operator=(const ManagedThread&) = delete;

    // Starts the routine on a thread of its own; the text argument is accepted for compatibility and unused.
    // False when the routine is already running.
    bool run(const char* name);
    // Returns once the routine has returned; false when it was never started.
    bool join();

    void* getUserData() const { return userData_; }
    bool isJoinable() const;
    int getResult() const { return result_; }

private:
    friend class ThreadPool;

    Routine routine_;
    void* userData_;
    bool joinable_;
    int result_ = 0;
    std::shared_ptr<ThreadJob> job_;
};

}  // namespace zol
