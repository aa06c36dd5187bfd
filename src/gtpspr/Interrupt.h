// The user's request to stop the search after its current cycle.
#pragma once

#include <atomic>

// Set by the first SIGINT (the driver's handler), read by every thread of the
// search: atomic, so that the handler's write is seen by the threads without
// a data race (lock-free, hence safe in a signal handler).
extern std::atomic<int> interruptFlag;
static_assert(std::atomic<int>::is_always_lock_free);
// With several MPI ranks the handler sets this instead, and the ranks raise
// interruptFlag together when they next exchange results.
extern std::atomic<int> interruptPending;
