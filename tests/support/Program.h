// Runs of the real gtpsearch executable in a fresh directory, for the tests
// that run it whole.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/Files.h"

#ifndef GTPSEARCH_BIN
#error "GTPSEARCH_BIN must name the gtpsearch executable"
#endif

namespace program_runs {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How the program's standard streams and limits are set up.
struct ProgramIo {
    rlim_t addressSpace = 0;     // > 0: the virtual memory limit in bytes (ulimit -v)
    rlim_t fileSize = 0;         // > 0: the file size limit in bytes (ulimit -f)
    std::string stdinPath;       // empty: /dev/null
    std::string stdoutPath;      // empty: dir/stdout
    bool stdoutClosedPipe = false;  // standard output a pipe whose reading end is closed
    bool ignoreSigpipe = false;
};

// A fresh directory per test, removed afterwards; the program runs in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::path(::testing::TempDir()) / "gtps_pipeline_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Starts gtpsearch in dir with standard input from /dev/null and standard
// output and error into dir/stdout and dir/stderr; addressSpace > 0 limits
// the program's virtual memory to that many bytes.
inline pid_t startProgram(const TempDir& dir, const std::vector<std::string>& args, const ProgramIo& io) {
    const std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
    const char* inPath = io.stdinPath.empty() ? "/dev/null" : io.stdinPath.c_str();
    const char* stdoutPath = io.stdoutPath.empty() ? outPath.c_str() : io.stdoutPath.c_str();
    const std::string work = dir.path().string();
    std::vector<std::string> words{"gtpsearch"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        // A FIFO opened for reading and writing never ends: the program
        // waits on it.
        const int in = open(inPath, O_RDWR);
        int out = -1;
        if (io.stdoutClosedPipe) {
            int ends[2];
            if (pipe(ends) != 0) _exit(126);
            close(ends[0]);
            out = ends[1];
        } else {
            out = open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(work.c_str()) != 0) _exit(126);
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (io.ignoreSigpipe) signal(SIGPIPE, SIG_IGN);
        if (io.fileSize > 0) {
            const rlimit limit{io.fileSize, io.fileSize};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        if (io.addressSpace > 0) {
            const rlimit limit{io.addressSpace, io.addressSpace};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        execv(GTPSEARCH_BIN, argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for the program, killing it after the timeout (a failure).
inline RunResult finishProgram(const TempDir& dir, pid_t pid, std::chrono::seconds timeout = 120s) {
    RunResult result;
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int wstatus = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "gtpsearch did not finish in time";
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = readFile(dir / "stdout");
    result.err = readFile(dir / "stderr");
    return result;
}

inline pid_t startProgram(const TempDir& dir, const std::vector<std::string>& args, rlim_t addressSpace = 0) {
    ProgramIo io;
    io.addressSpace = addressSpace;
    return startProgram(dir, args, io);
}

// Waits (up to 30 s) until the program has created the temporary file of its
// output in dir: it has then evaluated its options and is past installing its
// signal handlers.
inline void waitForTemporaryOutput(const TempDir& dir) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().find(".tmp") != std::string::npos) return;
        std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no temporary output appeared";
}

inline RunResult runProgram(const TempDir& dir, const std::vector<std::string>& args, const ProgramIo& io = {}) {
    return finishProgram(dir, startProgram(dir, args, io));
}


}  // namespace program_runs
