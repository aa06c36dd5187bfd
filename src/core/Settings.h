// Run settings that the phases read, set by the driver from the command line.
#pragma once

// Rerooting of unrooted gene trees in the searches and the leaf-adding
// starting trees: when an optimum is found, or for every regraft position.
enum ReRoot { opt = 0, all = 1 };

extern bool unrootedByDefault;  // gene trees without "[&R]" are unrooted (-U)
extern bool verbose;            // one line per gene tree read (--verbose)
