// Run settings evaluated from the command line, and their evaluation.
#pragma once

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/CostModel.h"
#include "core/Settings.h"
#include "driver/GeneNames.h"
#include "genedupreport/Report.h"
#include "tree/Globals.h"
#include "tree/OutputFile.h"

struct Settings {
    unsigned seed = 0;
    int heuristic = 1;
    int queueSize = 500;
    int trees = 1;  // -1 for "all"
    ReRoot reroot = opt;
    genedupreport::Format format = genedupreport::newick;
    bool showGeneTrees = true;
    int generator = 1;
    bool fast = false;
    bool support = true;  // NNI support of every internal branch in the annotated outputs
    int bootstrap = 0;    // replicates of the search on resampled gene trees
    NameRule names;       // how the species of gene leaves are found
    bool rootSearch = false;  // the root pass at every local optimum
    bool evaluate = false;             // no search: the report of the given species tree
    bool rootBest = false;             // evaluate on the cheapest rooting of the given tree
    std::vector<std::string> outgroup;  // species on one side of the root, the rest on the other
    int starts = 1;           // starting trees searched; the cheapest result is reported
    int threads = 1;          // worker threads of the search (-T); set to the usable cores by default
    core::CostModel costModel;  // A x duplications + B x losses, in every phase

    // Further outputs about the reported species trees; a file is opened when
    // its option is evaluated, so that a path that cannot be written fails
    // before the search.
    struct OutputFile {
        std::string path;
        std::unique_ptr<::OutputFile> file;  // replaced only when the run completes
        std::ostream* stream = nullptr;
        bool wanted() const { return stream != nullptr; }
    };
    OutputFile events;          // table of events (and support) per species node
    OutputFile eventsTree;      // the annotated species trees in NHX (events path + ".nhx")
    OutputFile reconciled;      // reconciled gene trees in NHX
    OutputFile recPhyloXml;     // reconciled gene trees in recPhyloXML
    OutputFile table;           // one line per gene tree and reported species tree
    OutputFile svg;             // picture of the first species tree

    std::istream* input = &std::cin;    // the input stream (file or standard input)
    std::ostream* output = &std::cout;  // the output stream (file or standard output)
    std::istream* constraints = nullptr;  // constraints file, when given

    std::unique_ptr<std::ifstream> inputFile;
    std::unique_ptr<::OutputFile> outputFile;  // committed only by a complete run
    std::unique_ptr<std::ifstream> constraintsFile;
};
