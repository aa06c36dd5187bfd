// Runs work on a thread with a large stack.
//
// Tree passes are written recursively, child 0 before child 1, as the domain
// reads them.  Real gene trees can be caterpillars of 100,000 leaves, far deeper
// than a default 8 MiB stack allows, so the program and the test suite run
// their work on one thread whose stack is reserved large (the pages are only
// committed as they are touched).
#pragma once

#include <cstddef>
#include <functional>

// Stack reserved for the worker thread: 4 GiB of address space.
constexpr std::size_t kLargeStackBytes = std::size_t(4) << 30;

// Calls fn on a fresh thread with a stack of `bytes` and waits for it; returns
// fn's result.  Falls back to calling fn directly if the thread can't be made.
int runWithLargeStack(const std::function<int()>& fn, std::size_t bytes = kLargeStackBytes);
