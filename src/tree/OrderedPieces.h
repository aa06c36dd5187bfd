// Outputs made in pieces on workers and written in order.
//
// Each piece has a text for every output stream, made by one worker into
// buffers of its own; a piece's text is written to its stream as soon as it
// and every piece before it are made, by the worker that finds it next, so
// that the writing goes on while later pieces are made.  Each stream has a
// writer of its own: a worker writing one stream leaves the others to the
// next workers that finish a piece, so that the streams are written at the
// same time.  At most `slots` pieces are held at once: a worker taking a
// piece that far ahead of the first one not written to every stream waits
// for it.  The pool hands out pieces in ascending order, so the piece waited
// for is always being made or written.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tree/WorkerPool.h"

class OrderedPieces {
public:
    OrderedPieces(std::vector<std::ostream*> outs, std::size_t pieces, std::size_t slots)
        : outs(std::move(outs)), pieces(pieces), slots(std::max<std::size_t>(1, std::min(pieces, slots))),
          buffers(this->slots * this->outs.size()), made(this->slots, 0), next(this->outs.size(), 0),
          writing(this->outs.size(), 0) {}
    OrderedPieces(std::ostream& out, std::size_t pieces, std::size_t slots)
        : OrderedPieces(std::vector<std::ostream*>{&out}, pieces, slots) {}

    // make(piece, worker, texts) appends the texts of every piece in 0 ..
    // pieces - 1 to texts[0 .. streams - 1] (at least one stream; empty on
    // entry), on the pool's workers; they are written in piece order.  An
    // exception thrown by make stops the pieces not yet begun and is thrown
    // again here; the pieces before the one that failed may have been
    // written.
    template <class Make>
    void write(WorkerPool& pool, Make&& make) {
        pool.forEach(pieces, [&](std::size_t piece, int worker) {
            std::string* texts = take(piece);
            if (texts == nullptr) return;
            try {
                make(piece, worker, texts);
            } catch (...) {
                fail();
                throw;
            }
            done(piece);
        });
    }

private:
    const std::vector<std::ostream*> outs;
    const std::size_t pieces, slots;
    std::vector<std::string> buffers;  // piece k's texts from (k % slots) x streams
    std::vector<char> made;            // by slot
    std::vector<std::size_t> next;     // by stream: the first piece not written to it
    std::vector<char> writing;         // by stream: a worker is writing it
    std::size_t first = 0;             // the first piece not written to every stream
    bool failed = false;
    std::mutex lock;
    std::condition_variable written;

    std::string* textsOf(std::size_t k) { return &buffers[(k % slots) * outs.size()]; }

    // The empty buffers of piece k, once the piece `slots` before it is
    // written; null when another piece failed.
    std::string* take(std::size_t k) {
        std::unique_lock<std::mutex> hold(lock);
        written.wait(hold, [&] { return failed || k < first + slots; });
        if (failed) return nullptr;
        std::string* texts = textsOf(k);
        for (std::size_t i = 0; i < outs.size(); ++i) texts[i].clear();
        return texts;
    }

    // Piece k is made: each stream no other worker is writing is written,
    // from its first piece not written on while the pieces are made (the
    // others' writers write k there).
    void done(std::size_t k) {
        std::unique_lock<std::mutex> hold(lock);
        made[k % slots] = 1;
        for (std::size_t i = 0; i < outs.size(); ++i) {
            if (writing[i] != 0) continue;
            writing[i] = 1;
            // A slot beyond the held ones is still an earlier piece's.
            while (next[i] < pieces && next[i] < first + slots && made[next[i] % slots] != 0 && !failed) {
                const std::string& text = textsOf(next[i])[i];
                hold.unlock();
                outs[i]->write(text.data(), static_cast<std::streamsize>(text.size()));
                hold.lock();
                ++next[i];
                release();
            }
            writing[i] = 0;
        }
    }

    // The slots of the pieces now written to every stream are free.
    void release() {
        const std::size_t everywhere = *std::min_element(next.begin(), next.end());
        if (everywhere == first) return;
        for (; first < everywhere; ++first) made[first % slots] = 0;
        written.notify_all();
    }

    // A piece failed: the waiting workers give up.
    void fail() {
        std::lock_guard<std::mutex> hold(lock);
        failed = true;
        written.notify_all();
    }
};
