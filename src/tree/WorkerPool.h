// A fixed set of worker threads for work split into independent pieces.
//
// Worker 0 is the calling thread; the others are helper threads with large
// stacks (LargeStackThread), started once and kept waiting between jobs, so
// that a loop run many times (once per insertion step, once per search
// cycle) pays no thread start-up.  A job runs on every worker at once and
// returns when all are done; results that must come out in a fixed order are
// written to slots by index and read afterwards by the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tree/LargeStack.h"

class WorkerPool {
public:
    // `workers` workers in all (at least 1), fewer when no more helper
    // stacks can be reserved (a memory limit).
    explicit WorkerPool(int workers);
    ~WorkerPool();  // stops and joins the helpers
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int size() const { return static_cast<int>(helpers.size()) + 1; }

    // Runs job(w) on every worker w at once (w = 0 on the calling thread)
    // and waits for all of them; an exception thrown by a job is thrown
    // again here (the first one, when several threw).
    void onEveryWorker(const std::function<void(int)>& job);

    // Calls task(i, w) once for every i in [0, count), the indices taken in
    // ascending order by whichever worker w is free, and waits for all.
    // After an exception the indices not yet taken are skipped and the
    // exception is thrown again here.
    void forEach(std::size_t count, const std::function<void(std::size_t, int)>& task);

    // The stack of a helper thread: the program's own size, at most 1 GiB
    // of address space (only the pages touched are committed).
    static std::size_t helperStackBytes();

    // Each thread allocates from a malloc arena of its own, which glibc
    // grows page by page, each step a call into the kernel under the
    // process's memory-map lock: threads building trees at once wait on
    // each other there.  A large top pad makes each new arena's heap usable
    // at once (pages are still committed only when touched).  Called by the
    // first pool of several workers; a threaded program calls it before its
    // first thread starts, so that every arena is made so.  Once per process.
    static void growArenasInLargeSteps();

private:
    void helperLoop(int worker);
    void runJob(int worker);
    void stop();

    std::vector<std::unique_ptr<LargeStackThread>> helpers;
    const std::function<void(int)>* job = nullptr;
    std::mutex lock;
    std::condition_variable wake, finished;
    unsigned generation = 0;
    int running = 0;
    bool stopping = false;
    std::exception_ptr error;
};

// task(i, w) for every i in [0, count): on the pool's workers as its forEach
// does, or without a pool in ascending order on the calling thread (w = 0).
void forEachOn(WorkerPool* pool, std::size_t count, const std::function<void(std::size_t, int)>& task);
