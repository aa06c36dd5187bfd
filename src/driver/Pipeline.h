// The three phases of a run: starting tree, search, reports.
#pragma once

#include <string>

#include "driver/Options.h"

// Runs phase 1 (starting tree), phase 2 (search) and phase 3 (reports) with the
// evaluated settings; returns the exit status of main.
int runPipeline(Settings& settings);

// Elapsed whole seconds as "1d 1h 1m 1s", "1m 15s", "0s".
std::string formatElapsed(long seconds);
