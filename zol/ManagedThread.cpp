#include "zol/ManagedThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zol {

struct ThreadJob {
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<bool> done{false};
};

// Parked worker threads. A worker that has been idle this long ends, so an idle process keeps no threads for long.
class ThreadPool {
public:
    static ThreadPool& instance() {
        // Never destroyed: detached workers may still be parked while the process ends.
        static ThreadPool* pool = new ThreadPool;
        return *pool;
    }

    void start(ManagedThread& thread) {
        Worker* worker = takeIdleWorker();
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->task.store(&thread, std::memory_order_release);
        worker->wake.notify_one();
    }

private:
    static constexpr std::chrono::seconds kIdleLifetime{30};

    struct Worker {
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<ManagedThread*> task{nullptr};
    };

    Worker* takeIdleWorker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                Worker* worker = idle_.back();
                idle_.pop_back();
                return worker;
            }
        }
        auto* worker = new Worker;
        std::thread(&ThreadPool::serve, this, worker).detach();
        return worker;
    }

    void serve(Worker* worker) {
        for (;;) {
            ManagedThread* task = awaitTask(worker);
            if (task == nullptr) {
                delete worker;
                return;
            }
            runTask(worker, *task);
        }
    }

    // The next task, or null when the worker stayed idle for its whole lifetime and has left the idle list.
    ManagedThread* awaitTask(Worker* worker) {
        std::unique_lock<std::mutex> lock(worker->mutex);
        while (worker->task.load(std::memory_order_acquire) == nullptr) {
            if (worker->wake.wait_for(lock, kIdleLifetime) == std::cv_status::timeout &&
                worker->task.load(std::memory_order_acquire) == nullptr) {
                lock.unlock();
                if (leaveIdleList(worker)) return nullptr;
                lock.lock();
            }
        }
        return worker->task.exchange(nullptr, std::memory_order_acq_rel);
    }

    // False when someone took the worker from the list meanwhile; its task is then on the way.
    bool leaveIdleList(Worker* worker) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if (*it == worker) {
                idle_.erase(it);
                return true;
            }
        }
        return false;
    }

    // The worker is idle again before the join returns, so a run() right after the join finds it.
    void runTask(Worker* worker, ManagedThread& thread) {
        const int result = thread.routine_(thread);
        std::shared_ptr<ThreadJob> job = thread.job_;
        thread.result_ = result;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            idle_.push_back(worker);
        }
        std::lock_guard<std::mutex> lock(job->mutex);
        job->done.store(true, std::memory_order_release);
        job->finished.notify_all();
    }

    std::mutex mutex_;
    std::vector<Worker*> idle_;
};

constexpr std::chrono::seconds ThreadPool::kIdleLifetime;

ManagedThread::ManagedThread(Routine routine, void* userData, bool joinable)
    : routine_(routine), userData_(userData), joinable_(joinable) {}

bool ManagedThread::isJoinable() const { return joinable_; }

ManagedThread::~ManagedThread() {
    // The routine uses this object until it returns.
    join();
}

bool ManagedThread::run(const char*) {
    if (job_) {
        if (!job_->done.load(std::memory_order_acquire)) return false;
    }
    job_ = std::make_shared<ThreadJob>();
    ThreadPool::instance().start(*this);
    return true;
}

bool ManagedThread::join() {
    if (!job_) return false;
    ThreadJob& job = *job_;
    std::unique_lock<std::mutex> lock(job.mutex);
    job.finished.wait(lock, [&job] { return job.done.load(std::memory_order_acquire); });
    return true;
}

}  // namespace zol
