#include "tree/LargeStack.h"

#include <pthread.h>

namespace {
struct Job {
    const std::function<int()>* fn;
    int result;
};

void* trampoline(void* arg) {
    Job* job = static_cast<Job*>(arg);
    job->result = (*job->fn)();
    return nullptr;
}
}  // namespace

int runWithLargeStack(const std::function<int()>& fn, std::size_t bytes) {
    Job job{&fn, 0};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return fn();
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                   pthread_create(&thread, &attr, &trampoline, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return fn();
    pthread_join(thread, nullptr);
    return job.result;
}
