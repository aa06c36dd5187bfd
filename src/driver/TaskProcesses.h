// Independent pieces of a run (the later starts, the bootstrap replicates)
// computed in child processes at the same time.
//
// A task depends only on what the process held when the children were
// forked and on its number, so its result is the same in whichever process
// runs it.  A child runs its tasks one after another (tasks w, w + W, ... of
// W children) and sends each result back through a pipe; the results are
// handed over in task order, each as soon as it and every task before it are
// done, so that what the program writes from them comes in the same order
// as if the tasks had run one after another in the program itself.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct TaskOutput {
    std::string result;
    std::string out;  // what the task wrote to standard output (captured tasks)
    std::string err;  // and to standard error
};

class TaskProcesses {
public:
    // Forks min(workers, count) children that run task(0) .. task(count - 1).
    // With captureStreams each task's standard output and error are taken
    // into its TaskOutput instead of being written.  The children block
    // nothing of the program: every output file stays the program's, and a
    // child dies with the program.
    TaskProcesses(int count, int workers, bool captureStreams, std::function<std::string(int)> task);
    // Children still running are killed and reaped.
    ~TaskProcesses();
    TaskProcesses(const TaskProcesses&) = delete;
    TaskProcesses& operator=(const TaskProcesses&) = delete;

    // Calls deliver(k, output) for k = 0 .. count - 1 in order, waiting for
    // the children as needed.  The first interrupt of the program is passed
    // on to the children, whose searches then stop as the program's would.
    // A task that failed ends the run with its error message, after the
    // tasks before it (and its own captured output) have been delivered; a
    // child that ended without its results is an error as well.
    void collect(const std::function<void(int, TaskOutput&)>& deliver);

private:
    struct Child {
        pid_t pid = -1;
        int fd = -1;
        std::string buffer;
        bool open = false;
    };
    struct Done {
        TaskOutput output;
        bool failed = false;
    };
    void readFrames(Child& child);
    void reap(Child& child);

    int count;
    std::string lastEnd;  // how the last child that failed ended
    std::vector<Child> children;
    std::map<int, Done> done;
};
