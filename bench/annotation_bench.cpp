// Cost of the outputs about a reported species tree: the report itself, the
// events per species node, the NNI branch support, and the reconciled gene
// trees in NHX and recPhyloXML, each timed on its own and all together (as
// a run asking for them makes them); and, for comparison, search cycles on
// the same input.
//
//   gtps_annotation_bench [-T THREADS] [--rounds ROUNDS] [--profile ROUNDS] FILE...
//
// Each FILE holds a species tree followed by gene trees; the reconciled
// trees are written to files in a temporary directory (under $TMPDIR, else
// /tmp), as a run writes them.  One line per file:
//
//   annotation species=S genetrees=G threads=T rounds=K report_seconds=R
//     events_seconds=E support_seconds=P reconciled_seconds=N
//     recphyloxml_seconds=X reconciled_both_seconds=B annotation_seconds=A
//     cycle_seconds=C perposition_cycle_seconds=Q cycle_ratio=A/C
//
// (on one line).  A is the whole annotation as a run makes it: a new
// annotation of the report, both reconciled formats at once started, its
// events and its support made while they are written, the writing waited
// for; E and P are its parts, B what the reconciled trees take of it beyond
// them (their texts made, and the wait for their writers after the support),
// N and X each format alone, written one piece after another.  On
// threads the annotation runs on a pool started before the rounds, as a run
// hands it the pool that read the report's trees.
// ROUNDS (default 5) rounds of the annotation and of one ordinary cycle run
// one after the other, so that a spell of load on the machine slows both
// alike, and every time but R and Q is the least over the rounds.  With
// --profile ROUNDS the outputs are made ROUNDS times, each round's times on
// standard error (each round a new annotation), and nothing else is run
// (for a profiler).  With THREADS
// (default 1) the outputs and the cycles run on that many threads, as in a
// run with -T THREADS.  A cycle is one of the hill-climbing search (the
// default run's search) as it runs: every move of the tree scored (each
// pruned subtree's positions in one engine evaluation), the cheapest move
// applied, and the unrooted gene trees put at their cheapest rootings.  From
// the file's species tree one cycle runs untimed (on threads it makes the
// workers' replicas), then the ordinary cycles and, after the rounds, one
// per-position cycle (the search's last cycles, every unrooted gene tree at
// its cheapest rooting for every position) are timed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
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
#include "tree/WorkerPool.h"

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
    // As the search's run starts: leaves mapped.
    void prepare() {
        createLeafMapping();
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

// The search on the input of path, its first cycle run (on threads it makes
// the workers' replicas of the trees), ready for timed cycles.
class Cycles {
public:
    Cycles(const std::string& path, int threads) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        std::istringstream stream(text.str());
        Input input(&stream, 1, 1);
        search.readTrees(input);
        search.useThreads(threads, text.str());
        search.prepare();
        search.cycle(false);
    }
    double ordinary() { return timed([&] { search.cycle(false); }); }
    double perPosition() { return timed([&] { search.cycle(true); }); }

private:
    CycleSearch search;
};

// Least times over the rounds.
struct Least {
    double events = 1e300, support = 1e300, reconciled = 1e300, recPhyloXml = 1e300, both = 1e300, annotation = 1e300,
           cycle = 1e300;
    static void keep(double& least, double x) { least = std::min(least, x); }
};

int benchFile(const std::string& path, int threads, int profileRounds, int rounds) {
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
    // The reconciled trees go to files, as in a run: the time includes
    // writing them out (into the page cache) and closing them.
    const OutputDirectory dir;
    // The run's pool, started before the annotation.
    std::unique_ptr<WorkerPool> runPool;
    if (threads > 1) runPool = std::make_unique<WorkerPool>(threads);
    auto written = [&](genedupreport::Annotation& annotation, bool nhx, bool xml) {
        OutputFile nhxFile(dir.path + "/reconciled.nhx"), xmlFile(dir.path + "/reconciled.xml");
        const double seconds = timed([&] {
            annotation.writeReconciled(nhx ? &nhxFile.stream() : nullptr, xml ? &xmlFile.stream() : nullptr, threads);
            nhxFile.commit();
            xmlFile.commit();
        });
        for (const char* name : {"/reconciled.nhx", "/reconciled.xml"}) std::remove((dir.path + name).c_str());
        return seconds;
    };
    if (profileRounds > 0) {
        for (int round = 0; round < profileRounds; ++round) {
            genedupreport::Annotation annotation(report, runPool.get());
            const double e = timed([&] { annotation.computeEvents(threads); });
            const double p = timed([&] { annotation.computeSupport(threads); });
            const double r = written(annotation, true, false), x = written(annotation, false, true),
                         b = written(annotation, true, true);
            std::fprintf(stderr, "round %d events %.4f support %.4f reconciled %.4f recphyloxml %.4f both %.4f\n", round,
                         e, p, r, x, b);
        }
        return 0;
    }
    // Rounds of the annotation as a run makes it (a new Annotation, both
    // reconciled formats started, events, support, the writers waited for)
    // and of an ordinary cycle, one after
    // the other, so that a spell of load slows both; each time is the least
    // over the rounds.  Each format alone is timed after the round's
    // annotation, outside its total.
    Cycles cycles(path, threads);
    Least least;
    for (int round = 0; round < rounds; ++round) {
        double events = 0, support = 0, both = 0;
        const double annotationSeconds = timed([&] {
            genedupreport::Annotation annotation(report, runPool.get());
            OutputFile nhxFile(dir.path + "/reconciled.nhx"), xmlFile(dir.path + "/reconciled.xml");
            both = timed([&] { annotation.startReconciled(&nhxFile.stream(), &xmlFile.stream(), threads); });
            events = timed([&] { annotation.computeEvents(threads); });
            support = timed([&] { annotation.computeSupport(threads); });
            both += timed([&] {
                annotation.finishReconciled();
                nhxFile.commit();
                xmlFile.commit();
            });
        });
        for (const char* name : {"/reconciled.nhx", "/reconciled.xml"}) std::remove((dir.path + name).c_str());
        Least::keep(least.annotation, annotationSeconds);
        Least::keep(least.events, events);
        Least::keep(least.support, support);
        Least::keep(least.both, both);
        for (bool nhx : {true, false}) {
            genedupreport::Annotation annotation(report, runPool.get());
            Least::keep(nhx ? least.reconciled : least.recPhyloXml, written(annotation, nhx, !nhx));
        }
        Least::keep(least.cycle, cycles.ordinary());
    }
    const double perPositionCycle = cycles.perPosition();
    std::printf("annotation species=%zu genetrees=%zu threads=%d rounds=%d report_seconds=%.3f events_seconds=%.3f "
                "support_seconds=%.3f reconciled_seconds=%.3f recphyloxml_seconds=%.3f reconciled_both_seconds=%.3f "
                "annotation_seconds=%.3f cycle_seconds=%.3f perposition_cycle_seconds=%.3f cycle_ratio=%.3f\n",
                report.speciesTree->leaves.size(), report.rootedGeneTrees.size() + report.unrootedGeneTrees.size(),
                threads, rounds, reportSeconds, least.events, least.support, least.reconciled, least.recPhyloXml,
                least.both, least.annotation, least.cycle, perPositionCycle, least.annotation / least.cycle);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1, threads = 1, profileRounds = 0, rounds = 5;
    while (argc > first + 1) {
        const std::string option = argv[first];
        int* value = option == "-T" ? &threads : option == "--profile" ? &profileRounds : option == "--rounds" ? &rounds : nullptr;
        if (value == nullptr) break;
        *value = std::atoi(argv[first + 1]);
        first += 2;
    }
    if (argc <= first || threads < 1 || rounds < 1) {
        std::cerr << "usage: gtps_annotation_bench [-T THREADS] [--rounds ROUNDS] [--profile ROUNDS] FILE...\n";
        return 1;
    }
    quiet = true;
    return runWithLargeStack([&] {
        for (int i = first; i < argc; ++i)
            if (int rc = benchFile(argv[i], threads, profileRounds, rounds)) return rc;
        return 0;
    });
}
