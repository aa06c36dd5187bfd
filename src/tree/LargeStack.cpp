#include "tree/LargeStack.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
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
    void* altStack = nullptr;
};

// The guard region of the running worker, read by the signal handler.
volatile char* guardLow = nullptr;
volatile char* guardHigh = nullptr;
volatile std::size_t currentStackBytes = 0;
struct sigaction previousSegv {};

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
    if (guardLow != nullptr && addr >= guardLow && addr < guardHigh) {
        char buf[24];
        writeAll("ERROR: a tree is too deep for the stack of ");
        writeAll(decimal(currentStackBytes >> 20, buf));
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
    alt.ss_sp = job->altStack;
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

int runWithLargeStack(const std::function<int()>& fn, std::size_t bytes, std::size_t smallest) {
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

    Job job;
    job.fn = &fn;
    job.altStack = ::operator new(kAltStackBytes);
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
    ::operator delete(job.altStack);
    munmap(region, bytes + kGuardBytes);
    if (!started) fatalError("cannot start the worker thread for the tree passes");
    if (job.error) std::rethrow_exception(job.error);
    return job.result;
}
