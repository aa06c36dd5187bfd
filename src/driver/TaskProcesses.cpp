#include "driver/TaskProcesses.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "gtpspr/Interrupt.h"
#include "tree/Globals.h"

namespace {

// A frame: task number, failed, and the lengths of result, out and err,
// then their bytes.
constexpr std::size_t kHeaderWords = 5;

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A child's interrupt: the search stops after the cycle, as the program's;
// the program itself tells the user.
void childInterrupt(int) {
    if (interruptFlag) ::_exit(1);
    interruptFlag = 1;
}

// Everything written to a captured descriptor since it was made.
std::string contentsOf(int fd) {
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) < 0) return text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

[[noreturn]] void runChild(int w, int workers, int count, bool capture, int fd,
                           const std::function<std::string(int)>& task) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    struct sigaction action {};
    action.sa_handler = childInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    // The program's output files are the program's: a child ended by a
    // signal leaves them alone.
    for (int sig : {SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    for (int k = w; k < count; k += workers) {
        int out = -1, err = -1;
        if (capture) {
            out = memfd_create("task-stdout", 0);
            err = memfd_create("task-stderr", 0);
            if (out < 0 || err < 0) ::_exit(3);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
        }
        std::uint64_t failed = 0;
        std::string result;
        try {
            result = task(k);
        } catch (const FatalError& e) {
            failed = 1;
            result = e.what();
        } catch (const std::bad_alloc&) {
            failed = 1;
            result = std::string("out of memory while ") + currentActivity;
        } catch (const std::exception& e) {
            failed = 1;
            result = e.what();
        }
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        TaskOutput output;
        if (capture) {
            output.out = contentsOf(out);
            output.err = contentsOf(err);
            ::close(out);
            ::close(err);
        }
        const std::uint64_t header[kHeaderWords] = {static_cast<std::uint64_t>(k), failed, result.size(),
                                                    output.out.size(), output.err.size()};
        if (!writeAll(fd, reinterpret_cast<const char*>(header), sizeof header) ||
            !writeAll(fd, result.data(), result.size()) || !writeAll(fd, output.out.data(), output.out.size()) ||
            !writeAll(fd, output.err.data(), output.err.size()))
            ::_exit(2);
        if (failed) break;
    }
    ::_exit(0);
}

}  // namespace

TaskProcesses::TaskProcesses(int count_, int workers, bool captureStreams, std::function<std::string(int)> task)
    : count(count_) {
    workers = std::max(1, std::min(workers, count));
    // Nothing the program has buffered may be written twice.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    for (int w = 0; w < workers && count > 0; ++w) {
        int fds[2];
        if (::pipe(fds) != 0) fatalError(std::string("cannot start a worker process: ") + std::strerror(errno));
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int reason = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            fatalError(std::string("cannot start a worker process: ") + std::strerror(reason));
        }
        if (pid == 0) {
            ::close(fds[0]);
            for (const Child& other : children) ::close(other.fd);
            runChild(w, workers, count, captureStreams, fds[1], task);
        }
        ::close(fds[1]);
        Child child;
        child.pid = pid;
        child.fd = fds[0];
        child.open = true;
        children.push_back(std::move(child));
    }
}

TaskProcesses::~TaskProcesses() {
    for (Child& child : children) {
        if (child.pid > 0) ::kill(child.pid, SIGKILL);
        reap(child);
    }
}

void TaskProcesses::reap(Child& child) {
    if (child.open) {
        ::close(child.fd);
        child.open = false;
    }
    if (child.pid > 0) {
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        child.pid = -1;
        if (WIFSIGNALED(status))
            lastEnd = "killed by signal " + std::to_string(WTERMSIG(status));
        else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            lastEnd = "exit status " + std::to_string(WEXITSTATUS(status));
    }
}

void TaskProcesses::readFrames(Child& child) {
    for (;;) {
        constexpr std::size_t headerBytes = kHeaderWords * sizeof(std::uint64_t);
        if (child.buffer.size() < headerBytes) return;
        std::uint64_t header[kHeaderWords];
        std::memcpy(header, child.buffer.data(), headerBytes);
        const std::size_t total = headerBytes + header[2] + header[3] + header[4];
        if (child.buffer.size() < total) return;
        Done d;
        d.failed = header[1] != 0;
        std::size_t at = headerBytes;
        d.output.result = child.buffer.substr(at, header[2]);
        at += header[2];
        d.output.out = child.buffer.substr(at, header[3]);
        at += header[3];
        d.output.err = child.buffer.substr(at, header[4]);
        done[static_cast<int>(header[0])] = std::move(d);
        child.buffer.erase(0, total);
    }
}

void TaskProcesses::collect(const std::function<void(int, TaskOutput&)>& deliver) {
    bool forwarded = false;
    int next = 0;
    while (next < count) {
        while (next < count) {
            auto it = done.find(next);
            if (it == done.end()) break;
            Done d = std::move(it->second);
            done.erase(it);
            if (d.failed) {
                std::cout << d.output.out;
                std::cout.flush();
                std::cerr << d.output.err;
                fatalError(d.output.result);
            }
            deliver(next, d.output);
            ++next;
        }
        if (next == count) break;
        if (interruptFlag && !forwarded) {
            forwarded = true;
            for (const Child& child : children)
                if (child.pid > 0) ::kill(child.pid, SIGINT);
        }
        std::vector<pollfd> polled;
        std::vector<Child*> owners;
        for (Child& child : children)
            if (child.open) {
                polled.push_back({child.fd, POLLIN, 0});
                owners.push_back(&child);
            }
        if (polled.empty())
            fatalError("a worker process ended without the results of its tasks" +
                       (lastEnd.empty() ? std::string() : " (" + lastEnd + ")"));
        const int ready = ::poll(polled.data(), polled.size(), 100);
        if (ready < 0) {
            if (errno == EINTR) continue;
            fatalError(std::string("cannot wait for the worker processes: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            Child& child = *owners[i];
            char buf[65536];
            const ssize_t n = ::read(child.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                child.buffer.append(buf, static_cast<std::size_t>(n));
                readFrames(child);
                continue;
            }
            reap(child);  // the child is done: every frame it sent is read
        }
    }
}
