/*
 * Holds the process-wide state for progress output, error reporting and warnings. Progress goes to
 * standard output or standard error through a pass-through buffer that tracks whether the last
 * line was left open. Fatal conditions travel as exceptions up to runReportingErrors, which turns
 * them into one message and exit code 1. Warnings are counted by kind, with the surplus summed up
 * later by writeWarningCounts.
 */
#include "tree/Globals.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <vector>

const std::string legalChars4Name = "abcdefghijklmnopqrtsuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
std::atomic<bool> quiet{false};

namespace {
bool progressOnStandardError = false;

// Stands under the progress stream: passes every byte on to the stream's own
// buffer and remembers whether the last one ended a line, so that an error
// message does not follow a line left open ("Building Starting triplet ... ").
class LineEnds : public std::streambuf {
public:
    // Gives the stream its own buffer back, since the standard streams are still flushed after
    // this object is gone.
    ~LineEnds() override { release(); }
    void follow(std::ostream& s) {
        // Already in place: going on would make this buffer its own target and recurse without
        // end.
        if (s.rdbuf() == this) return;
        release();
        stream = &s;
        target = s.rdbuf();
        open.store(false, std::memory_order_relaxed);
        s.rdbuf(this);
    }
    bool lineOpen() const { return stream != nullptr && open.load(std::memory_order_relaxed); }

protected:
    // No put area is ever set, so each single character arrives here instead of being buffered
    // unseen.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const int_type put = target->sputc(traits_type::to_char_type(c));
        if (!traits_type::eq_int_type(put, traits_type::eof()))
            open.store(traits_type::to_char_type(c) != '\n', std::memory_order_relaxed);
        return put;
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        const std::streamsize put = target->sputn(text, n);
        // Judges by the last byte accepted, not the last one offered: if "ab\n" is cut to 2 bytes,
        // the line counts as open.
        if (put > 0) open.store(text[put - 1] != '\n', std::memory_order_relaxed);
        return put;
    }
    int sync() override { return target->pubsync(); }

private:
    // The stream's own buffer back (the streams outlive this).
    void release() {
        // Restores only if this buffer is still installed, so one set by other code in the
        // meantime stays.
        if (stream != nullptr && stream->rdbuf() == this) stream->rdbuf(target);
        stream = nullptr;
    }
    std::ostream* stream = nullptr;
    std::streambuf* target = nullptr;
    std::atomic<bool> open{false};
};
LineEnds progressLineEnds;
}  // namespace

std::ostream& progress() { return progressOnStandardError ? std::cerr : std::cout; }

int progressDescriptor() { return progressOnStandardError ? STDERR_FILENO : STDOUT_FILENO; }

void sendProgressToStandardError(bool toStandardError) {
    progressOnStandardError = toStandardError;
    progressLineEnds.follow(progress());
}

const char* currentActivity = "starting";
void (*beforeErrorMessage)() = nullptr;

void fatalError(const std::string& message) { throw FatalError(message); }

namespace {
int reportError(const std::string& message) {
    // The hook runs before the open-line test, so any progress it writes is taken into account.
    if (beforeErrorMessage != nullptr) beforeErrorMessage();
    if (progressLineEnds.lineOpen()) progress() << '\n';
    std::cout.flush();
    std::cerr << "ERROR: " << message << std::endl;
    return 1;
}
}  // namespace

// Exceptions of other types pass through to the caller.
int runReportingErrors(const std::function<int()>& fn) {
    try {
        return fn();
    } catch (const FatalError& e) {
        return reportError(e.what());
    } catch (const std::bad_alloc&) {
        return reportError(std::string("out of memory while ") + currentActivity);
    } catch (const std::length_error&) {
        return reportError(std::string("out of memory while ") + currentActivity);
    } catch (const std::ios_base::failure& e) {
        return reportError(std::string("cannot read or write while ") + currentActivity + ": " + e.what());
    }
}

bool warningsMuted = false;

void warning(const std::string& message) {
    if (!warningsMuted) std::cerr << "WARNING: " << message << std::endl;
}

// The product is computed in double, so a large m cannot overflow int before the cast truncates.
int scaledDraw(int m) { return static_cast<int>(std::rand() * 4.656612873077393e-10 * m); }

bool allWarnings = false;

namespace {

constexpr std::size_t kWarningsWritten = 3;

struct WarningKind {
    std::string name;
    std::size_t given = 0;     // so far
    std::size_t heldBack = 0;  // of those, not written since the last count line
};

std::vector<WarningKind>& warningKinds() {
    static std::vector<WarningKind> kinds;
    return kinds;
}

}  // namespace

void countedWarning(const std::string& kind, const std::string& message) {
    if (warningsMuted) return;
    std::vector<WarningKind>& kinds = warningKinds();
    auto it = std::find_if(kinds.begin(), kinds.end(), [&](const WarningKind& k) { return k.name == kind; });
    if (it == kinds.end()) {
        kinds.push_back(WarningKind{kind, 0, 0});
        // push_back may have moved the elements, so the iterator is taken afresh.
        it = kinds.end() - 1;
    }
    ++it->given;
    // Five warnings of one kind give three written and two held back, later reported as "... and 2
    // more".
    if (allWarnings || it->given <= kWarningsWritten)
        warning(message);
    else
        ++it->heldBack;
}

void writeWarningCounts() {
    for (WarningKind& k : warningKinds()) {
        if (k.heldBack == 0) continue;
        warning("... and " + groupDigits(k.heldBack) + " more " + k.name);
        // Only heldBack restarts; given stays, so later warnings of this kind are still held back.
        k.heldBack = 0;
    }
}

// Also drops held-back counts not yet written, so call writeWarningCounts first if they matter.
void resetWarnings() { warningKinds().clear(); }

std::string groupDigits(unsigned long long value) {
    std::string digits = std::to_string(value);
    // Works from the right so that positions still to come do not shift: 1234567 becomes 1234,567,
    // then 1,234,567.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

void internalCheckFailed(const std::string& message) {
    std::cout.flush();
    std::cerr << message << std::endl;
    // Ends the process here rather than throwing, so runReportingErrors never sees it and the
    // callers' locals are not destroyed.
    std::exit(1);
}
