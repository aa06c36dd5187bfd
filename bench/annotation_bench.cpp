// Cost of the outputs about a reported species tree: the report itself, the
// events per species node, the NNI branch support, and the reconciled gene
// trees in NHX and recPhyloXML, each timed on its own and both together (as
// a run asking for both makes them); and, for comparison, search cycles on
// the same input.
//
//   gtps_annotation_bench [-T THREADS] [--profile ROUNDS] FILE...
//
// Each FILE holds a species tree followed by gene trees; the reconciled
// trees are written to files in a temporary directory (under $TMPDIR, else
// /tmp), as a run writes them.  One line per file:
//
//   annotation species=S genetrees=G threads=T report_seconds=R events_seconds=E
//     support_seconds=P reconciled_seconds=N recphyloxml_seconds=X
//     reconciled_both_seconds=B annotation_seconds=E+P+B cycle_seconds=C
//     perposition_cycle_seconds=Q cycle_ratio=(E+P+B)/C
//
// (on one line).  With --profile ROUNDS the outputs are made ROUNDS times,
// each round's times on standard error, and nothing else is run (for a
// profiler).  With THREADS (default 1) the outputs and the cycles run
// on that many threads, as in a run with -T THREADS.  A cycle is one of the
// hill-climbing search (the default run's search) as it runs: every move of
// the tree scored (each pruned subtree's positions in one engine
// evaluation), the cheapest move applied, and the unrooted gene trees put at
// their cheapest rootings.  From the file's species tree one cycle runs
// untimed (on threads it makes the workers' replicas), then an ordinary
// cycle and a per-position one (the search's last cycles, every unrooted
// gene tree at its cheapest rooting for every position) are timed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "genedupreport/Annotation.h"
#include "gtpspr/ParallelScan.h"
#include "gtpspr/Search.h"
#include "tree/Globals.h"
#include "tree/Input.h"
#include "tree/LargeStack.h"
#include "tree/OutputFile.h"

namespace {

template <class F>
double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The search with its cycle exposed.
class CycleSearch : public gtpspr::SimpleHeuristicRandom {
public:
    // As the search's run starts: leaves mapped, species nodes numbered.
    void prepare() {
        createLeafMapping();
        gtpspr::indexNodes(*this);
    }
    // One cycle of run(): the scan, the first of the cheapest moves (run
    // draws one at random) applied, the gene trees re-rooted.
    void cycle(bool perPosition) {
        candidates.clear();
        currentScore = initialScore;
        scanNeighbourhood(perPosition);
        if (!candidates.empty() && candidates.front().pruned != nullptr) {
            ++operations;
            speciesTree->moveSubtree(candidates.front().pruned, candidates.front().target);
        }
        computeBestRooting();
    }
};

// A temporary directory, removed with what is left in it.
struct OutputDirectory {
    std::string path;
    OutputDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/gtps_annotation.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("gtps_annotation_bench: mkdtemp");
            std::exit(1);
        }
        path = pattern;
    }
    ~OutputDirectory() { ::rmdir(path.c_str()); }
};

// Seconds of one ordinary and then one per-position cycle on the input of path.
std::pair<double, double> timeCycles(const std::string& path, int threads) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::istringstream stream(text.str());
    CycleSearch search;
    Input input(&stream, 1, 1);
    search.readTrees(input);
    search.useThreads(threads, text.str());
    search.prepare();
    // A first cycle, not timed, makes the workers' replicas of the trees.
    search.cycle(false);
    const double ordinary = timed([&] { search.cycle(false); });
    const double perPosition = timed([&] { search.cycle(true); });
    return {ordinary, perPosition};
}

int benchFile(const std::string& path, int threads, int profileRounds) {
    std::ifstream stream(path);
    if (!stream) {
        std::cerr << "gtps_annotation_bench: cannot open " << path << "\n";
        return 1;
    }
    genedupreport::Report report;
    Input input(&stream, 1, 1);
    report.readTrees(input);
    std::ostringstream text;
    const double reportSeconds =
        timed([&] { report.createReportInComment(text, true, 1, true, true, genedupreport::newick); });
    genedupreport::Annotation annotation(report);
    // The reconciled trees go to files, as in a run: the time includes
    // writing them out (into the page cache) and closing them.
    const OutputDirectory dir;
    auto written = [&](bool nhx, bool xml) {
        OutputFile nhxFile(dir.path + "/reconciled.nhx"), xmlFile(dir.path + "/reconciled.xml");
        const double seconds = timed([&] {
            annotation.writeReconciled(nhx ? &nhxFile.stream() : nullptr, xml ? &xmlFile.stream() : nullptr, threads);
            nhxFile.commit();
            xmlFile.commit();
        });
        for (const char* name : {"/reconciled.nhx", "/reconciled.xml"}) std::remove((dir.path + name).c_str());
        return seconds;
    };
    for (int round = 0; round < profileRounds; ++round) {
        const double e = timed([&] { annotation.computeEvents(threads); });
        const double p = timed([&] { annotation.computeSupport(threads); });
        const double r = written(true, false), x = written(false, true), b = written(true, true);
        std::fprintf(stderr, "round %d events %.4f support %.4f reconciled %.4f recphyloxml %.4f both %.4f\n", round, e, p,
                     r, x, b);
    }
    if (profileRounds > 0) return 0;
    const double events = timed([&] { annotation.computeEvents(threads); });
    const double support = timed([&] { annotation.computeSupport(threads); });
    const double reconciled = written(true, false), recPhyloXml = written(false, true), both = written(true, true);
    const double annotationSeconds = events + support + both;
    const auto [cycle, perPositionCycle] = timeCycles(path, threads);
    std::printf("annotation species=%zu genetrees=%zu threads=%d report_seconds=%.3f events_seconds=%.3f support_seconds=%.3f "
                "reconciled_seconds=%.3f recphyloxml_seconds=%.3f reconciled_both_seconds=%.3f annotation_seconds=%.3f "
                "cycle_seconds=%.3f perposition_cycle_seconds=%.3f cycle_ratio=%.3f\n",
                report.speciesTree->leaves.size(), report.rootedGeneTrees.size() + report.unrootedGeneTrees.size(),
                threads, reportSeconds, events, support, reconciled, recPhyloXml, both, annotationSeconds, cycle,
                perPositionCycle, annotationSeconds / cycle);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1, threads = 1, profileRounds = 0;
    while (argc > first + 1 && (std::string(argv[first]) == "-T" || std::string(argv[first]) == "--profile")) {
        (std::string(argv[first]) == "-T" ? threads : profileRounds) = std::atoi(argv[first + 1]);
        first += 2;
    }
    if (argc <= first || threads < 1) {
        std::cerr << "usage: gtps_annotation_bench [-T THREADS] [--profile ROUNDS] FILE...\n";
        return 1;
    }
    quiet = true;
    return runWithLargeStack([&] {
        for (int i = first; i < argc; ++i)
            if (int rc = benchFile(argv[i], threads, profileRounds)) return rc;
        return 0;
    });
}
