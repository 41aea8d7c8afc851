#include "service/net/worker_pool.h"

#include <boost/asio/post.hpp>
#include <cmath>

namespace service {

namespace {

// Weight of the latest job in the mean: a few dozen jobs make the estimate.
constexpr double latestWeight = 0.1;

}  // namespace

WorkerPool::WorkerPool(int threads, std::chrono::milliseconds maxWait, size_t memoryBudget)
    : pool(threads), threads(threads), maxWait(maxWait), memoryBudget(memoryBudget) {}

WorkerPool::~WorkerPool() {
    Join();
}

Admission WorkerPool::TrySubmit(std::function<void()> job, size_t bytes) {
    {
        std::lock_guard lock(mutex);
        // Jobs ahead once every worker is busy, worked off threads at a time.
        int ahead = pending - threads + 1;
        std::chrono::duration<double> wait = ahead > 0 ? meanJob * ahead / threads : meanJob * 0;
        bool overBudget = pending > 0 && held + bytes > memoryBudget;
        if (wait > maxWait || overBudget) {
            return {false, std::max(1L, long(std::ceil(wait.count())))};
        }
        ++pending;
        held += bytes;
    }
    boost::asio::post(pool, [this, bytes, job = std::move(job)] {
        Clock::time_point start = Clock::now();
        job();
        Ended(Clock::now() - start, bytes);
    });
    return {true, 0};
}

void WorkerPool::Ended(Clock::duration took, size_t bytes) {
    std::lock_guard lock(mutex);
    --pending;
    held -= bytes;
    meanJob = meanJob * (1 - latestWeight) + std::chrono::duration<double>(took) * latestWeight;
}

void WorkerPool::Join() {
    pool.join();
}

}  // namespace service
