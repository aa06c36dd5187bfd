// Runs work on a thread with a large stack.
//
// Tree passes are written recursively, child 0 before child 1, as the domain
// reads them.  Real gene trees can be caterpillars of 100,000 leaves, far deeper
// than a default 8 MiB stack allows, so the program and the test suite run
// their work on one thread whose stack is reserved large (the pages are only
// committed as they are touched).
//
// Under a memory limit (ulimit -v) the largest stack that can be reserved is
// taken, halving from the request down to kSmallestStackBytes.  Running off
// the end of that stack is caught at its guard region: the run ends with
// "ERROR: " and a message naming the depth problem, status 1, instead of a
// crash.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Stack requested for the worker thread: 4 GiB of address space.
constexpr std::size_t kLargeStackBytes = std::size_t(4) << 30;
// Below this the run does not start: "cannot reserve ... for the tree passes".
constexpr std::size_t kSmallestStackBytes = std::size_t(64) << 20;

// Calls fn on a fresh thread with a stack of at most `bytes` (and at least
// `smallest`) and waits for it; returns fn's result.  An exception thrown by
// fn is thrown again in the caller.  Throws a FatalError when no stack of
// `smallest` bytes can be reserved.
int runWithLargeStack(const std::function<int()>& fn, std::size_t bytes = kLargeStackBytes,
                      std::size_t smallest = kSmallestStackBytes);

// The size of the stack reserved by the innermost running runWithLargeStack,
// 0 outside of one.
std::size_t reservedStackBytes();

// A helper thread beside the one of runWithLargeStack, for work split over
// threads: fn runs on a stack of at most `bytes` (halving down to
// kSmallestStackBytes when that much cannot be reserved), with the same
// guard-region message on overflow.  Signals other than SIGSEGV are blocked
// on it, so that an interrupt reaches the program's own thread.  fn must not
// throw.  Joined by join() or by the destructor.
class LargeStackThread {
public:
    LargeStackThread(std::function<void()> fn, std::size_t bytes);
    ~LargeStackThread();
    LargeStackThread(const LargeStackThread&) = delete;
    LargeStackThread& operator=(const LargeStackThread&) = delete;
    void join();

    struct State;

private:
    void release();
    std::unique_ptr<State> state;
};
