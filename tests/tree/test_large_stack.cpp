// The worker stack: results and exceptions come back to the caller, and a
// recursion that runs off the end of the stack ends the process with a
// message instead of a crash.  The pool of worker threads on such stacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <streambuf>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tree/Globals.h"
#include "tree/LargeStack.h"
#include "tree/OrderedPieces.h"
#include "tree/WorkerPool.h"

namespace {

// Recurses depth levels with a frame the optimiser cannot drop.
int deep(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth == 0) return frame[0];
    return deep(depth - 1) + frame[0];
}

constexpr std::size_t kMiB = std::size_t(1) << 20;

TEST(LargeStack, ResultAndErrorsReachTheCaller) {
    EXPECT_EQ(runWithLargeStack([] { return 42; }, 8 * kMiB, 8 * kMiB), 42);
    EXPECT_EQ(reservedStackBytes() > 0, true) << "the suite itself runs on a large stack";
    try {
        runWithLargeStack([]() -> int { fatalError("inside"); }, 8 * kMiB, 8 * kMiB);
        ADD_FAILURE() << "no exception";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "inside");
    }
    EXPECT_EQ(runWithLargeStack([] { return static_cast<int>(reservedStackBytes() / kMiB); }, 8 * kMiB, 8 * kMiB), 8);
}

TEST(LargeStack, RequestBelowTheSmallestFailsAtOnce) {
    try {
        runWithLargeStack([] { return 0; }, std::size_t(1) << 62, std::size_t(1) << 61);
        ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot reserve a stack of "), std::string::npos) << e.what();
    }
}

TEST(LargeStack, RunningOffTheEndIsAnError) {
    EXPECT_EXIT(runWithLargeStack([] { return deep(1 << 20); }, 8 * kMiB, 8 * kMiB), ::testing::ExitedWithCode(1),
                "^ERROR: a tree is too deep for the stack of 8 MiB that the memory limit allows");
}

// ---- the worker pool -------------------------------------------------------------

// Every index runs once, on a worker of the pool, for counts below, at and
// far above the number of workers; every worker runs a job once; an error of
// one task comes back to the caller and the pool runs the next job.
TEST(WorkerPool, EveryIndexOnceAndErrorsReachTheCaller) {
    for (int workers : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        WorkerPool pool(workers);
        ASSERT_EQ(pool.size(), workers);
        std::vector<std::atomic<int>> ranOn(static_cast<std::size_t>(workers));
        pool.onEveryWorker([&](int w) { ranOn[static_cast<std::size_t>(w)].fetch_add(1); });
        for (const auto& r : ranOn) EXPECT_EQ(r.load(), 1);
        for (std::size_t count : {0, 1, 2, 8, 1000}) {
            std::vector<std::atomic<int>> seen(count);
            std::atomic<bool> badWorker{false};
            pool.forEach(count, [&](std::size_t i, int w) {
                seen[i].fetch_add(1);
                if (w < 0 || w >= workers) badWorker = true;
            });
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << i << " of " << count;
            EXPECT_FALSE(badWorker);
        }
        try {
            pool.forEach(100, [](std::size_t i, int) {
                if (i == 37) fatalError("task 37");
            });
            ADD_FAILURE() << "no exception";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), "task 37");
        }
        std::atomic<int> after{0};
        pool.forEach(50, [&](std::size_t, int) { after.fetch_add(1); });
        EXPECT_EQ(after.load(), 50);
    }
}

// Pieces made on workers come out in order, on each of two streams, for any
// number of workers and of slots (fewer than the workers, and more than the
// pieces), the early pieces made slowest so that later ones wait for their
// slots; a piece that fails stops the output with its error, no worker left
// waiting, and what was written is the pieces before it in order.
TEST(OrderedPieces, WrittenInOrderAndErrorsReachTheCaller) {
    auto text = [](std::size_t piece, int stream) {
        return (stream == 0 ? "piece " : "part ") + std::to_string(piece) + std::string(piece % 5, '.') + "\n";
    };
    std::string expected[2];
    for (std::size_t piece = 0; piece < 60; ++piece)
        for (int i = 0; i < 2; ++i) expected[i] += text(piece, i);
    for (int workers : {1, 3, 8}) {
        WorkerPool pool(workers);
        for (std::size_t slots : {1, 2, 5, 100}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(slots) + " slots");
            std::ostringstream out[2];
            OrderedPieces({&out[0], &out[1]}, 60, slots).write(pool, [&](std::size_t piece, int, std::string* t) {
                if (piece % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                for (int i = 0; i < 2; ++i) t[i] += text(piece, i);
            });
            for (int i = 0; i < 2; ++i) EXPECT_EQ(out[i].str(), expected[i]);
            std::ostringstream cut;
            try {
                OrderedPieces(cut, 60, slots).write(pool, [&](std::size_t piece, int, std::string* t) {
                    if (piece == 23) fatalError("piece 23");
                    *t += text(piece, 0);
                });
                ADD_FAILURE() << "no exception";
            } catch (const FatalError& e) {
                EXPECT_STREQ(e.what(), "piece 23");
            }
            EXPECT_EQ(expected[0].compare(0, cut.str().size(), cut.str()), 0) << cut.str();
            EXPECT_LE(cut.str().size(), expected[0].find("piece 23"));
        }
    }
}

// A stream that holds its first write back until another stream has been
// written to (or a few seconds have passed), and remembers whether it had
// to give up.
class WaitingBuffer : public std::stringbuf {
public:
    bool gaveUp = false;
    // Called by the other stream's buffer after each of its writes.
    void otherWritten() {
        std::lock_guard<std::mutex> hold(lock);
        otherHasText = true;
        wake.notify_all();
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (!waited) {
            waited = true;
            std::unique_lock<std::mutex> hold(lock);
            gaveUp = !wake.wait_for(hold, std::chrono::seconds(5), [&] { return otherHasText; });
        }
        return std::stringbuf::xsputn(s, n);
    }

private:
    std::mutex lock;
    std::condition_variable wake;
    bool otherHasText = false, waited = false;
};

// A stream that tells a WaitingBuffer of each of its writes.
class TellingBuffer : public std::stringbuf {
public:
    WaitingBuffer* waiting = nullptr;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize put = std::stringbuf::xsputn(s, n);
        waiting->otherWritten();
        return put;
    }
};

// Each stream has its own writer: while the first stream's write of the
// first piece is held back, the second stream is written, and both come out
// whole and in order.
TEST(OrderedPieces, StreamsWrittenAtTheSameTime) {
    WorkerPool pool(3);
    WaitingBuffer first;
    TellingBuffer second;
    second.waiting = &first;
    std::ostream out0(&first), out1(&second);
    std::string expected[2];
    for (std::size_t piece = 0; piece < 40; ++piece)
        for (int i = 0; i < 2; ++i) expected[i] += std::to_string(i) + ":" + std::to_string(piece) + "\n";
    OrderedPieces({&out0, &out1}, 40, 8).write(pool, [&](std::size_t piece, int, std::string* t) {
        for (int i = 0; i < 2; ++i) t[i] += std::to_string(i) + ":" + std::to_string(piece) + "\n";
    });
    EXPECT_FALSE(first.gaveUp) << "the second stream waited for the first";
    EXPECT_EQ(first.str(), expected[0]);
    EXPECT_EQ(second.str(), expected[1]);
}

}  // namespace
