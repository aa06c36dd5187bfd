// Start-up of the program: the user interrupt, the command line and the
// announcements that precede the phases.
#pragma once

#include <ostream>
#include <string>

#include "driver/Options.h"

// The SIGINT handler.  The first interrupt asks the search to stop after its
// current cycle (interruptFlag); the second ends the process at once with
// status 1.  Only async-signal-safe calls are made.
void interruptFunction(int);

// Installs interruptFunction as the handler of SIGINT for the whole run.
void installInterruptHandler();

// Reads the command line into s: parses argv into Argument::args, seeds the
// random generator once, checks every option's value and opens the
// constraints, input and output files.  Every failing check ends the program
// with its error; the checks run in a fixed order whatever the order of the
// options on the command line.
void evaluateOptions(int argc, char** argv, Settings& s);

// After evaluateOptions: prints the version, or rejects the first option
// never looked up (ending the program), or prints the help.  Returns true
// when the version or the help was printed and the program is done.
bool handleEarlyExits(const std::string& programName);

// Writes the help text; programName is the name the program was called by.
void printHelp(std::ostream& out, const std::string& programName);

// Unless quiet, tells the rerooting mode and the random seed.
void announceSettings(const Settings& s);
