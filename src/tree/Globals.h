// Progress output, the error reporter and the warnings shared by every layer,
// with the settings that govern them.
#pragma once

#include <atomic>
#include <csignal>
#include <ostream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

extern const std::string legalChars4Name;  // characters a name may hold unquoted when written
// Progress output suppressed (-q).  The interrupt handler reads it on
// whichever thread takes the signal while the search may be switching it
// (the worker copies read their input quietly): atomic, and lock-free so
// that the handler may read it.
extern std::atomic<bool> quiet;
static_assert(std::atomic<bool>::is_always_lock_free);

// Progress lines and announcements go to standard output when the results go
// to a file, and to standard error when the results take standard output, so
// that a pipeline reads nothing but the results.  Callers still check quiet.
std::ostream& progress();
// The file descriptor behind progress(), for the signal handler.
int progressDescriptor();
// Chooses where progress goes: true for standard error.  From then on the
// error boundary ends a progress line left open before it writes a message.
void sendProgressToStandardError(bool toStandardError);

// An error that ends the run: its message is what follows "ERROR: ".
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

// Every input error of the program goes through here: throws a FatalError
// with the message, which the program's boundary (runReportingErrors) writes
// as "ERROR: " + message and turns into exit status 1.  Everything owned on
// the way up is released, so the readers can be run in-process.
[[noreturn]] void fatalError(const std::string& message);

// What the program is doing, for the out-of-memory message ("out of memory
// while " + activity); set by the driver at each phase.
extern const char* currentActivity;

// The error boundary: calls fn and returns its status.  A FatalError is
// written to standard error as "ERROR: " + its message and gives 1; so does
// running out of memory ("out of memory while " + currentActivity) and a
// stream failure.  Standard output is flushed before the message, and a
// progress line left open is ended first.
int runReportingErrors(const std::function<int()>& fn);
// Called by the error boundary before it writes the message, when set (an
// MPI rank other than the first waits a moment, see tree/Ranks.h).
extern void (*beforeErrorMessage)();

// Writes "WARNING: " + message + newline to standard error.
void warning(const std::string& message);

// A warning that may come in thousands (one per multifurcation, one per
// uncovered species, ...).  Of each kind the first three messages of the run
// are written; the rest are counted for writeWarningCounts, unless
// allWarnings asks for every one.  kind names the rest in the count line:
// "multifurcations, resolved at random".
void countedWarning(const std::string& kind, const std::string& message);
// Writes one line per kind with warnings held back since the last call,
// "WARNING: ... and 60,163 more multifurcations, resolved at random".
void writeWarningCounts();
// Forgets the warnings given so far (a new run in the same process).
void resetWarnings();
extern bool allWarnings;  // --warnings all: every counted warning is written
// While set, warnings of either kind are neither written nor counted: for
// work inside a run whose warnings are not the user's (bootstrap replicates
// on resampled gene trees).
extern bool warningsMuted;

// A count with thousands separators: 60163 as "60,163".
std::string groupDigits(unsigned long long value);

// An internal consistency check of an engine failed: the message goes to
// standard error and the process ends with exit status 1.
[[noreturn]] void internalCheckFailed(const std::string& message);

// floor(rand() * 2^-31 * m), computed in double precision: the draw of one of
// m entries that the multifurcation resolution and the random tree use.
int scaledDraw(int m);

// True when c may stand in a name written without quotes.
inline bool isLegalNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
