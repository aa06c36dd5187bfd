// Output files that are complete or absent, never half written.
//
// An OutputFile for a path that names a regular file (or nothing yet) writes
// to a temporary file beside it, in the same directory, and only commit()
// renames the temporary over the target once every byte has been written,
// flushed and closed without error.  A run that fails, is interrupted or is
// killed by SIGTERM leaves the target as it was and removes the temporary.
// A path that names a device or a pipe (/dev/null, /dev/full, a FIFO) is
// written directly, with the same checks.
//
// Use: construct (this creates the file, or fails with "Output file ... not
// created"), write to stream(), call commit().  Every output file of the
// program goes through here.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

class OutputFile {
public:
    // Creates the temporary (or opens the device); throws a FatalError
    // what + " file " + path + " not created: " + reason on failure.
    explicit OutputFile(std::string path, const std::string& what = "Output");
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary unless committed.
    ~OutputFile();

    std::ostream& stream() { return *out; }
    const std::string& path() const { return target; }
    // Written directly (a device or a pipe, not a temporary renamed into
    // place): what goes there may meet other outputs to the same place.
    bool direct() const { return temporary.empty(); }

    // Flushes and closes the file, checking every write, then renames the
    // temporary into place.  On any failure the temporary is removed and a
    // FatalError "cannot write output file " + path + ": " + reason is thrown.
    void commit();

private:
    class Buffer;
    std::string target;
    std::string realTarget;  // the target with symbolic links resolved
    std::string temporary;  // empty when the target is written directly
    int slot = -1;          // entry in the signal-safe list of temporaries
    std::unique_ptr<Buffer> buffer;
    std::unique_ptr<std::ostream> out;
    bool done = false;

    void removeTemporary();
};

// Set on the MPI ranks other than the first: every output file is written to
// /dev/null instead of its path, so that rank 0 alone makes the files.
extern bool outputsDiscarded;

// Removes every temporary output file not yet committed.  Async-signal-safe:
// called by the signal handlers that end the process.
void removeTemporaryOutputs();

// Installs handlers for SIGTERM, SIGHUP and SIGPIPE (unless ignored) that
// remove the temporaries and then end the process by the signal as before;
// ignores SIGXFSZ, so that a write beyond the file size limit is an error.
void installOutputCleanupHandlers();

// Flushes a stream that is not an OutputFile (standard output) and throws a
// FatalError "cannot write " + what + ": " + reason if any write failed.
void checkWritten(std::ostream& stream, const std::string& what);

// True when the two paths name the same existing regular file (same device
// and inode); false when either does not exist or is a device or a pipe.
bool sameFile(const std::string& a, const std::string& b);

// Where writing to a path ends up, as a key that two outputs meeting in one
// place share: the device and inode of what the path names (symbolic links
// followed, so "/dev/stdout" is whatever standard output is), or, for a path
// that names nothing yet, its absolute form with "." and ".." and the links
// of its existing directories resolved.  Empty where outputs cannot collide
// or the path will fail on its own: the null device, a directory.
std::string outputPlace(const std::string& path);
// The same key for an open file descriptor (standard output).
std::string outputPlace(int descriptor);
