#include "zol/ManagedThread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zol {

struct ThreadJob {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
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
        worker->task = &thread;
        worker->wake.notify_one();
    }

private:
    static constexpr std::chrono::seconds kIdleLifetime{30};

    struct Worker {
        std::mutex mutex;
        std::condition_variable wake;
        ManagedThread* task = nullptr;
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
            runTask(*task);
            std::lock_guard<std::mutex> lock(mutex_);
            idle_.push_back(worker);
        }
    }

    // The next task, or null when the worker stayed idle for its whole lifetime and has left the idle list.
    ManagedThread* awaitTask(Worker* worker) {
        std::unique_lock<std::mutex> lock(worker->mutex);
        while (worker->task == nullptr) {
            if (worker->wake.wait_for(lock, kIdleLifetime) == std::cv_status::timeout && worker->task == nullptr) {
                lock.unlock();
                if (leaveIdleList(worker)) return nullptr;
                lock.lock();
            }
        }
        ManagedThread* task = worker->task;
        worker->task = nullptr;
        return task;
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

    static void runTask(ManagedThread& thread) {
        const int result = thread.routine_(thread);
        std::shared_ptr<ThreadJob> job = thread.job_;
        thread.result_ = result;
        std::lock_guard<std::mutex> lock(job->mutex);
        job->done = true;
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
        std::lock_guard<std::mutex> lock(job_->mutex);
        if (!job_->done) return false;
    }
    job_ = std::make_shared<ThreadJob>();
    ThreadPool::instance().start(*this);
    return true;
}

bool ManagedThread::join() {
    if (!job_) return false;
    std::unique_lock<std::mutex> lock(job_->mutex);
    job_->finished.wait(lock, [this] { return job_->done; });
    return true;
}

}  // namespace zol
