// An output made in pieces on workers and written in order.
//
// Each piece's text is made by one worker into a buffer of its own; a piece
// is written as soon as it and every piece before it are made, by the worker
// that finds it next, so that the writing goes on while later pieces are
// made.  At most `slots` pieces are held at once: a worker taking a piece
// that far ahead of the first one not written waits for it.  The pool hands
// out pieces in ascending order, so the piece waited for is always being
// made or written.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "tree/WorkerPool.h"

class OrderedPieces {
public:
    OrderedPieces(std::ostream& out, std::size_t pieces, std::size_t slots)
        : out(out), pieces(pieces), buffers(std::max<std::size_t>(1, std::min(pieces, slots))), made(buffers.size(), 0) {}

    // make(piece, worker, text) appends the text of every piece in 0 ..
    // pieces - 1 to text (empty on entry), on the pool's workers; the texts
    // are written in piece order.  An exception thrown by make stops the
    // pieces not yet begun and is thrown again here; the pieces before the
    // one that failed may have been written.
    template <class Make>
    void write(WorkerPool& pool, Make&& make) {
        pool.forEach(pieces, [&](std::size_t piece, int worker) {
            std::string* text = take(piece);
            if (text == nullptr) return;
            try {
                make(piece, worker, *text);
            } catch (...) {
                fail();
                throw;
            }
            done(piece);
        });
    }

private:
    std::ostream& out;
    const std::size_t pieces;
    std::vector<std::string> buffers;  // piece k in k % size
    std::vector<char> made;            // by buffer
    std::size_t next = 0;              // the first piece not written
    bool writing = false, failed = false;
    std::mutex lock;
    std::condition_variable written;

    // The empty buffer of piece k, once the piece `slots` before it is
    // written; null when another piece failed.
    std::string* take(std::size_t k) {
        std::unique_lock<std::mutex> hold(lock);
        written.wait(hold, [&] { return failed || k < next + buffers.size(); });
        if (failed) return nullptr;
        std::string& text = buffers[k % buffers.size()];
        text.clear();
        return &text;
    }

    // Piece k is made: it is written, with the made pieces after it, unless
    // another worker is writing (who then writes it too).
    void done(std::size_t k) {
        std::unique_lock<std::mutex> hold(lock);
        made[k % buffers.size()] = 1;
        if (writing) return;
        writing = true;
        while (next < pieces && made[next % buffers.size()] != 0 && !failed) {
            const std::string& text = buffers[next % buffers.size()];
            hold.unlock();
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            hold.lock();
            made[next % buffers.size()] = 0;
            ++next;
            written.notify_all();
        }
        writing = false;
    }

    // A piece failed: the waiting workers give up.
    void fail() {
        std::lock_guard<std::mutex> hold(lock);
        failed = true;
        written.notify_all();
    }
};
