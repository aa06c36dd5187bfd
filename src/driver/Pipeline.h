// The three phases of a run: starting tree, search, reports.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "buildtree/BuildTreeSet.h"
#include "driver/Options.h"
#include "gtpspr/Search.h"

// Runs phase 1 (starting tree), phase 2 (search) and phase 3 (reports) with the
// evaluated settings; returns the exit status of main.
int runPipeline(Settings& settings);

// The search that --heuristic names, announced unless quiet, with the
// search settings (--root-search).
std::unique_ptr<gtpspr::Search> makeSearch(const Settings& settings);

// The seed of start k (from 1) of a run with --starts: start k is the run
// with this seed.
unsigned startSeed(unsigned seed, int k);

// Elapsed whole seconds as "1d 1h 1m 1s", "1m 15s", "0s".
std::string formatElapsed(long seconds);

// The search input of a random starting tree: the species tree, then every
// gene tree in input order, "[&U] " in front of the unrooted ones and the
// family name ("NAME: ") in front of the tree when it has one; one tree per
// line.  Gene tree weights are not kept by the set, so none is written.
void writeRandomStartingTree(buildtree::BuildTreeSet& set, std::ostream& out);
