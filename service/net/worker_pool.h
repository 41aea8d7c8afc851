// The recognition workers: a fixed set of threads apart from the I/O threads. A job is taken
// while the wait it can expect (from the measured time a job takes) stays under a deadline
// and the bytes the waiting jobs hold stay under a budget; beyond that it is refused with
// the time after which the queue ahead of it will have gone.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

namespace service {

struct Admission {
    bool taken = false;
    long retryAfter = 0;  // seconds, when refused
};

class WorkerPool {
  public:
    WorkerPool(int threads, std::chrono::milliseconds maxWait, size_t memoryBudget);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs job on a worker unless its expected wait is over maxWait or the bytes held by the
    // jobs taken would pass the budget; bytes is what job holds until it ends.
    Admission TrySubmit(std::function<void()> job, size_t bytes);
    // Waits for every job taken to end.
    void Join();

  private:
    using Clock = std::chrono::steady_clock;

    void Ended(Clock::duration took, size_t bytes);

    boost::asio::thread_pool pool;
    const int threads;
    const std::chrono::milliseconds maxWait;
    const size_t memoryBudget;
    std::mutex mutex;  // guards what follows
    int pending = 0;   // waiting and running
    size_t held = 0;   // bytes held by the jobs pending
    // The mean time a job takes, updated as jobs end; a first guess until then.
    std::chrono::duration<double> meanJob{0.1};
};

}  // namespace service
