/*
 * Hands one job at a time to helper threads that sleep in between, and runs it on the caller too.
 * onEveryWorker publishes job, running and a new generation under the lock; each helperLoop sees
 * the changed generation, goes through runJob and counts itself out, the last one waking the
 * caller. forEach adds a shared index counter on top. With a single job slot, jobs on a pool with
 * helpers must not overlap or nest.
 */
#include "tree/WorkerPool.h"

#include <algorithm>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "tree/Globals.h"
#include "tree/TreeNode.h"

std::size_t WorkerPool::helperStackBytes() {
    const std::size_t own = reservedStackBytes();
    const std::size_t cap = std::size_t(1) << 30;
    // A size of 0 takes the cap; 8 MiB stays 8 MiB, 4 GiB becomes 1 GiB.
    return own == 0 ? cap : std::min(own, cap);
}

void WorkerPool::growArenasInLargeSteps() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_TOP_PAD, 64 << 20); });
#endif
}

WorkerPool::WorkerPool(int workers) {
    if (workers > 1) growArenasInLargeSteps();
    for (int w = 1; w < workers; ++w) {
        try {
            helpers.push_back(std::make_unique<LargeStackThread>([this, w] { helperLoop(w); }, helperStackBytes()));
        } catch (const FatalError&) {
            break;  // no room for another stack: fewer workers
        }
    }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
    {
        // Set under the lock, so that a helper between testing its condition and falling asleep
        // cannot miss the notify.
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    helpers.clear();  // joins
}

void WorkerPool::runJob(int worker) {
    // The names the job's nodes take found in the thread's own table; the
    // counts are those of the nodes again when the job is done.
    const NodeID::ThreadNames names;
    try {
        (*job)(worker);
    } catch (...) {
        // Kept instead of let out: a helper must still lower running, and worker 0 must still
        // wait, as the helpers use the caller's work through a pointer.
        std::lock_guard<std::mutex> hold(lock);
        if (!error) error = std::current_exception();
    }
}

void WorkerPool::helperLoop(int worker) {
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock);
            // A helper that first gets here after a job was published still takes it: seen is 0,
            // generation 1.
            wake.wait(hold, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
        }
        runJob(worker);
        {
            std::lock_guard<std::mutex> hold(lock);
            if (--running == 0) finished.notify_one();
        }
    }
}

void WorkerPool::onEveryWorker(const std::function<void(int)>& work) {
    if (helpers.empty()) {
        work(0);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        job = &work;
        running = static_cast<int>(helpers.size());
        ++generation;
    }
    wake.notify_all();
    runJob(0);
    {
        std::unique_lock<std::mutex> hold(lock);
        finished.wait(hold, [&] { return running == 0; });
        job = nullptr;
    }
    // Read without the lock: every helper has counted itself out under it. Cleared before the
    // rethrow, so the next job starts without an error.
    if (error) {
        std::exception_ptr e = error;
        error = nullptr;
        std::rethrow_exception(e);
    }
}

void forEachOn(WorkerPool* pool, std::size_t count, const std::function<void(std::size_t, int)>& task) {
    if (pool != nullptr) {
        pool->forEach(count, task);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) task(i, 0);
}

void WorkerPool::forEach(std::size_t count, const std::function<void(std::size_t, int)>& task) {
    if (count == 0) return;
    if (helpers.empty() || count == 1) {
        for (std::size_t i = 0; i < count; ++i) task(i, 0);
        return;
    }
    std::atomic<std::size_t> next{0};
    onEveryWorker([&](int worker) {
        try {
            for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
                 i = next.fetch_add(1, std::memory_order_relaxed))
                task(i, worker);
        } catch (...) {
            // With count 10, a throw at index 3 makes later takes return 10 or more, which ends
            // each worker's loop; tasks already taken run on.
            next.store(count, std::memory_order_relaxed);
            throw;
        }
    });
}
