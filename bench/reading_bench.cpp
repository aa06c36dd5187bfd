// Reading gene trees with and without a gene-to-species mapping: the work
// before the search of a run (every leaf label given its species, then the
// search phase's reader) on the same trees, labelled once by species and once
// by gene names with a mapping file of all genes.
//
//   gtps_reading_bench [--trees N] [--leaves L] [--species S] [--genes G] [--repeat R]
//
// N gene trees of L leaves each (caterpillars over species drawn at random),
// G genes in the mapping file (at least N * L; the extra genes are in no tree).
// Per repetition one line:
//
//   reading trees=N leaves=N*L genes=G species=S plain_seconds=A mapped_seconds=B
//     mapfile_seconds=C ratio=B/A
//
// (on one line).  A: examining the species-labelled text and reading it;
// B: reading the mapping file, examining the gene-labelled text and reading
// it; C: the mapping file's share of B.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/GeneNames.h"
#include "gtpspr/Search.h"
#include "tree/Globals.h"
#include "tree/Input.h"
#include "tree/SpeciesTable.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Reads the gene trees of text (a species tree in front) as the search does.
void readForSearch(const std::string& text) {
    gtpspr::SimpleHeuristicRandom search;
    std::istringstream stream(text);
    Input input(&stream, 1, 1);
    search.readTrees(input);
}

}  // namespace

int main(int argc, char** argv) {
    long trees = 100000, leaves = 10, species = 100, genes = 1000000, repeat = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const long v = std::atol(argv[i + 1]);
        if (a == "--trees") trees = v;
        else if (a == "--leaves") leaves = v;
        else if (a == "--species") species = v;
        else if (a == "--genes") genes = v;
        else if (a == "--repeat") repeat = v;
        else {
            std::cerr << "unknown option " << a << "\n";
            return 2;
        }
    }
    if (genes < trees * leaves) genes = trees * leaves;
    quiet = true;

    // The same trees twice: leaves named by species, and by genes.
    std::mt19937 rng(7);
    std::uniform_int_distribution<long> draw(0, species - 1);
    std::string speciesTree = "sp0";
    for (long s = 1; s < species; ++s) speciesTree = "(" + speciesTree + ",sp" + std::to_string(s) + ")";
    speciesTree += ";\n";
    std::string plain = speciesTree, named = speciesTree;
    std::vector<long> speciesOfGene(static_cast<std::size_t>(genes));
    for (long& s : speciesOfGene) s = draw(rng);
    long gene = 0;
    for (long t = 0; t < trees; ++t) {
        std::string p, n;
        for (long l = 0; l < leaves; ++l, ++gene) {
            // (Appended rather than "g" + ..., which GCC 12 warns of wrongly.)
            std::string sp = "sp", g = "g";
            sp += std::to_string(speciesOfGene[static_cast<std::size_t>(gene)]);
            g += std::to_string(gene);
            p = l == 0 ? sp : "(" + p + "," + sp + ")";
            n = l == 0 ? g : "(" + n + "," + g + ")";
        }
        plain += p + ";\n";
        named += n + ";\n";
    }
    const std::string mapPath = "reading_bench_map.txt";
    {
        std::ofstream map(mapPath);
        for (long g = 0; g < genes; ++g) map << 'g' << g << '\t' << "sp" << speciesOfGene[static_cast<std::size_t>(g)] << '\n';
    }

    // One untimed pass first: the first reading of a process also pays for
    // growing the heap, which would favour whichever is timed second.
    {
        NameRule none;
        examineInput(plain, none, true);
        readForSearch(plain);
    }
    for (long r = 0; r < repeat; ++r) {
        SpeciesTable::instance().reset();
        NameRule none;
        const auto a = Clock::now();
        examineInput(plain, none, true);
        readForSearch(plain);
        const double plainSeconds = seconds(a);

        SpeciesTable::instance().reset();
        const auto c = Clock::now();
        {
            std::ifstream in(mapPath);
            readMappingFile(in, mapPath);
        }
        const double mapSeconds = seconds(c);

        SpeciesTable::instance().reset();
        NameRule mapped;
        mapped.mapFile = mapPath;
        const auto b = Clock::now();
        examineInput(named, mapped, true);
        readForSearch(named);
        const double mappedSeconds = seconds(b);
        std::cout << "reading trees=" << trees << " leaves=" << trees * leaves << " genes=" << genes
                  << " species=" << species << " plain_seconds=" << plainSeconds << " mapped_seconds=" << mappedSeconds
                  << " mapfile_seconds=" << mapSeconds << " ratio=" << mappedSeconds / plainSeconds << std::endl;
    }
    std::remove(mapPath.c_str());
    return 0;
}
