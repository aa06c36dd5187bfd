#include "tree/LargeStack.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <string>

#include "tree/Globals.h"
#include "tree/OutputFile.h"

namespace {

// Guard region below the stack: large, so that no frame can jump over it.
constexpr std::size_t kGuardBytes = std::size_t(1) << 20;
constexpr std::size_t kAltStackBytes = std::size_t(64) << 10;

struct Job {
    const std::function<int()>* fn = nullptr;
    int result = 0;
    std::exception_ptr error;
    std::unique_ptr<char[]> altStack;  // the signal handler's stack
};

// The guard region of the running worker, read by the signal handler.
volatile char* guardLow = nullptr;
volatile char* guardHigh = nullptr;
volatile std::size_t currentStackBytes = 0;
struct sigaction previousSegv {};

// The guard regions of the helper threads (LargeStackThread), by slot; a
// slot is free when its low end is null.  Read by the signal handler.
constexpr int kHelperSlots = 256;
struct HelperGuard {
    volatile char* low = nullptr;
    volatile char* high = nullptr;
    volatile std::size_t bytes = 0;
};
HelperGuard helperGuards[kHelperSlots];
std::mutex helperSlotsLock;

void writeAll(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Decimal text of n into buf (async-signal-safe).
const char* decimal(std::size_t n, char (&buf)[24]) {
    char* p = buf + sizeof buf - 1;
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return p;
}

void onSegv(int sig, siginfo_t* info, void*) {
    char* addr = static_cast<char*>(info->si_addr);
    std::size_t bytes = 0;
    if (guardLow != nullptr && addr >= guardLow && addr < guardHigh) bytes = currentStackBytes;
    for (const HelperGuard& g : helperGuards)
        if (g.low != nullptr && addr >= g.low && addr < g.high) bytes = g.bytes;
    if (bytes != 0) {
        char buf[24];
        writeAll("ERROR: a tree is too deep for the stack of ");
        writeAll(decimal(bytes >> 20, buf));
        writeAll(" MiB that the memory limit allows; raise the limit (ulimit -v) to read it\n");
        removeTemporaryOutputs();
        ::_exit(1);
    }
    // Any other fault goes to the handler that was there before (the default
    // action, or a sanitizer's report): it is put back, and the faulting
    // instruction faults again on return.
    sigaction(sig, &previousSegv, nullptr);
}

void* trampoline(void* arg) {
    Job* job = static_cast<Job*>(arg);
    stack_t alt{};
    alt.ss_sp = job->altStack.get();
    alt.ss_size = kAltStackBytes;
    sigaltstack(&alt, nullptr);
    try {
        job->result = (*job->fn)();
    } catch (...) {
        job->error = std::current_exception();
    }
    alt.ss_flags = SS_DISABLE;
    sigaltstack(&alt, nullptr);
    return nullptr;
}

}  // namespace

std::size_t reservedStackBytes() { return currentStackBytes; }

namespace {

// Reserves a stack of at most `bytes` and at least `smallest` (halving),
// with the guard region below it made inaccessible.  Returns the region's
// low end and sets bytes to the stack's size.
char* reserveStack(std::size_t& bytes, std::size_t smallest) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Under a limit on the address space the stack takes at most a quarter of
    // it, so that the trees themselves still fit.
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        while (bytes > smallest && bytes > limit.rlim_cur / 4) bytes /= 2;
    bytes = (bytes + page - 1) / page * page;
    void* region = MAP_FAILED;
    int reason = 0;
    for (; bytes >= smallest; bytes /= 2) {
        region = mmap(nullptr, bytes + kGuardBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
        if (region != MAP_FAILED) break;
        reason = errno;
    }
    if (region == MAP_FAILED)
        fatalError("cannot reserve a stack of " + std::to_string(smallest >> 20) +
                   " MiB for the tree passes: " + std::strerror(reason) + " (memory limit too low?)");
    char* low = static_cast<char*>(region);
    mprotect(low, kGuardBytes, PROT_NONE);
    return low;
}

}  // namespace

int runWithLargeStack(const std::function<int()>& fn, std::size_t bytes, std::size_t smallest) {
    char* low = reserveStack(bytes, smallest);

    Job job;
    job.fn = &fn;
    job.altStack = std::make_unique_for_overwrite<char[]>(kAltStackBytes);
    volatile char* savedLow = guardLow;
    volatile char* savedHigh = guardHigh;
    const std::size_t savedBytes = currentStackBytes;
    guardLow = low;
    guardHigh = low + kGuardBytes;
    currentStackBytes = bytes;

    struct sigaction action {}, previous{};
    action.sa_sigaction = onSegv;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous);
    previousSegv = previous;

    pthread_attr_t attr;
    bool started = pthread_attr_init(&attr) == 0;
    pthread_t thread;
    started = started && pthread_attr_setstack(&attr, low + kGuardBytes, bytes) == 0 &&
              pthread_create(&thread, &attr, &trampoline, &job) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);

    sigaction(SIGSEGV, &previous, nullptr);
    guardLow = savedLow;
    guardHigh = savedHigh;
    currentStackBytes = savedBytes;
    munmap(low, bytes + kGuardBytes);
    if (!started) fatalError("cannot start the worker thread for the tree passes");
    if (job.error) std::rethrow_exception(job.error);
    return job.result;
}

// ---- helper threads ------------------------------------------------------------

struct LargeStackThread::State {
    std::function<void()> fn;
    char* low = nullptr;
    std::size_t bytes = 0;
    int slot = -1;
    std::unique_ptr<char[]> altStack;  // the signal handler's stack
    pthread_t thread{};
};

namespace {

void* helperTrampoline(void* arg) {
    auto* state = static_cast<LargeStackThread::State*>(arg);
    stack_t alt{};
    alt.ss_sp = state->altStack.get();
    alt.ss_size = kAltStackBytes;
    sigaltstack(&alt, nullptr);
    // Signals are for the program's own thread: a helper blocks them.
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    state->fn();
    alt.ss_flags = SS_DISABLE;
    sigaltstack(&alt, nullptr);
    return nullptr;
}

}  // namespace

LargeStackThread::LargeStackThread(std::function<void()> fn, std::size_t bytes) : state(std::make_unique<State>()) {
    state->fn = std::move(fn);
    std::size_t size = bytes;
    state->low = reserveStack(size, kSmallestStackBytes);
    state->bytes = size;
    state->altStack = std::make_unique_for_overwrite<char[]>(kAltStackBytes);
    {
        std::lock_guard<std::mutex> hold(helperSlotsLock);
        for (int k = 0; k < kHelperSlots; ++k)
            if (helperGuards[k].low == nullptr) {
                state->slot = k;
                helperGuards[k].bytes = size;
                helperGuards[k].high = state->low + kGuardBytes;
                helperGuards[k].low = state->low;
                break;
            }
    }
    pthread_attr_t attr;
    bool started = pthread_attr_init(&attr) == 0;
    started = started && pthread_attr_setstack(&attr, state->low + kGuardBytes, size) == 0 &&
              pthread_create(&state->thread, &attr, &helperTrampoline, state.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        release();
        fatalError("cannot start a worker thread");
    }
}

void LargeStackThread::join() {
    if (state == nullptr) return;
    pthread_join(state->thread, nullptr);
    release();
}

void LargeStackThread::release() {
    if (state->slot >= 0) {
        std::lock_guard<std::mutex> hold(helperSlotsLock);
        helperGuards[state->slot].low = nullptr;
        helperGuards[state->slot].high = nullptr;
    }
    munmap(state->low, state->bytes + kGuardBytes);
    state.reset();
}

LargeStackThread::~LargeStackThread() { join(); }
