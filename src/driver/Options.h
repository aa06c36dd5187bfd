// Run settings evaluated from the command line, and their evaluation.
#pragma once

#include <fstream>
#include <iostream>
#include <memory>

#include "tree/Globals.h"

struct Settings {
    unsigned seed = 0;
    int heuristic = 1;
    int queueSize = 500;
    int trees = 1;  // -1 for "all"
    ReRoot reroot = opt;
    Format format = newick;
    bool showGeneTrees = true;
    int generator = 1;
    bool fast = false;

    std::istream* input = &std::cin;    // the input stream (file or standard input)
    std::ostream* output = &std::cout;  // the output stream (file or standard output)
    std::istream* constraints = nullptr;  // constraints file, when given

    std::unique_ptr<std::ifstream> inputFile;
    std::unique_ptr<std::ofstream> outputFile;
    std::unique_ptr<std::ifstream> constraintsFile;
};
