/*
 * Hides the MPI calls behind functions on plain strings and ints, in two forms chosen at compile
 * time. Without MPI they act as a run of one rank, so callers need no special case. With MPI,
 * start fills in the rank count and index, and the other functions work from these. The exchange
 * functions are collective: once there are several ranks, each must make the same calls in the
 * same order, or the run hangs.
 */
#include "tree/Ranks.h"

#ifdef GTPSEARCH_MPI
#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <cstdint>
#include <thread>

#include "tree/Globals.h"
#include "tree/OutputFile.h"
#endif

namespace ranks {

#ifndef GTPSEARCH_MPI

bool built() { return false; }
void start(int&, char**&) {}
int finish(int status) { return status; }
int count() { return 1; }
int index() { return 0; }
std::string broadcast(const std::string& text) { return text; }
std::vector<std::string> allGather(const std::string& mine) { return {mine}; }
int maxOf(int value) { return value; }
int minOf(int value) { return value; }

#else

namespace {
int rankCount = 1;
int rankIndex = 0;
bool started = false;
// Stays -1 on rank 0, and is -1 too if dup fails; the restore in start is skipped then.
int savedStandardError = -1;
}  // namespace

bool built() { return true; }

void start(int& argc, char**& argv) {
    int provided = 0;
    // Every call comes from the program's work thread, one at a time.
    MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
    started = true;
    MPI_Comm_size(MPI_COMM_WORLD, &rankCount);
    MPI_Comm_rank(MPI_COMM_WORLD, &rankIndex);
    if (rankIndex != 0) {
        // Standard output and error to /dev/null (warnings included); the
        // error boundary gets standard error back for an error message.
        savedStandardError = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
        outputsDiscarded = true;
        // An error every rank meets is written by rank 0, which ends the
        // job meanwhile; this rank's message comes only if the job still runs.
        beforeErrorMessage = [] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            // Flushed while the descriptor still leads to /dev/null, so that text buffered earlier
            // does not appear with the error message.
            std::cerr.flush();
            if (savedStandardError >= 0) ::dup2(savedStandardError, STDERR_FILENO);
        };
    }
}

// MPI_Finalize is reached only with status 0. Any other status aborts the whole job, since the
// remaining ranks could otherwise wait forever in a collective call, and is returned as 1.
int finish(int status) {
    if (!started) return status;
    if (status == 0) {
        MPI_Finalize();
        return 0;
    }
    MPI_Abort(MPI_COMM_WORLD, 1);
    return 1;
}

int count() { return rankCount; }
int index() { return rankIndex; }

std::string broadcast(const std::string& text) {
    if (rankCount == 1) return text;
    std::uint64_t size = text.size();
    // The size goes first because the other ranks must allocate the buffer before the bytes
    // arrive; their own text is ignored.
    MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    std::string out = rankIndex == 0 ? text : std::string(size, '\0');
    // In pieces of at most 1 GiB: counts are ints.
    for (std::uint64_t at = 0; at < size;) {
        // 2.5 GiB, for example, goes out as pieces of 1, 1 and 0.5 GiB. An empty text sends none.
        const int piece = static_cast<int>(std::min<std::uint64_t>(size - at, std::uint64_t(1) << 30));
        MPI_Bcast(out.data() + at, piece, MPI_CHAR, 0, MPI_COMM_WORLD);
        at += static_cast<std::uint64_t>(piece);
    }
    return out;
}

std::vector<std::string> allGather(const std::string& mine) {
    if (rankCount == 1) return {mine};
    const int size = static_cast<int>(mine.size());
    std::vector<int> sizes(static_cast<std::size_t>(rankCount)), offsets(static_cast<std::size_t>(rankCount));
    MPI_Allgather(&size, 1, MPI_INT, sizes.data(), 1, MPI_INT, MPI_COMM_WORLD);
    // Sizes 3, 0, 2 give offsets 0, 3, 3 and total 5. Offsets are ints, so the combined length
    // must fit in an int.
    int total = 0;
    for (int r = 0; r < rankCount; ++r) {
        offsets[static_cast<std::size_t>(r)] = total;
        total += sizes[static_cast<std::size_t>(r)];
    }
    std::string all(static_cast<std::size_t>(total), '\0');
    MPI_Allgatherv(mine.data(), size, MPI_CHAR, all.data(), sizes.data(), offsets.data(), MPI_CHAR, MPI_COMM_WORLD);
    std::vector<std::string> out;
    for (int r = 0; r < rankCount; ++r)
        out.push_back(all.substr(static_cast<std::size_t>(offsets[static_cast<std::size_t>(r)]),
                                 static_cast<std::size_t>(sizes[static_cast<std::size_t>(r)])));
    return out;
}

int maxOf(int value) {
    int out = value;
    // Allreduce leaves the result on every rank, so all can take the same decision from it.
    if (rankCount > 1) MPI_Allreduce(&value, &out, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    return out;
}

int minOf(int value) {
    int out = value;
    if (rankCount > 1) MPI_Allreduce(&value, &out, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return out;
}

#endif

}  // namespace ranks
