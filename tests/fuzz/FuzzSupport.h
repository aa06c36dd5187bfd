// What the fuzz targets share: the error boundary of the program, in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tree/Globals.h"

// Runs fn as main runs the program: an input error (FatalError), running out
// of memory and a stream failure are the expected ends of a bad input; any
// other exception, a crash or a sanitizer report is a finding.
template <class F>
void runAsTheProgramWould(F&& fn) {
    quiet = true;
    try {
        fn();
    } catch (const FatalError&) {
    } catch (const std::bad_alloc&) {
    }
}
