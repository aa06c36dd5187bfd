// The three phases of a run: starting tree, search, reports.
#pragma once

#include "driver/Options.h"

// Runs phase 1 (starting tree), phase 2 (search) and phase 3 (reports) with the
// evaluated settings; returns the exit status of main.
int runPipeline(Settings& settings);
