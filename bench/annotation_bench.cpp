// Cost of the outputs about a reported species tree: the report itself, the
// events per species node, the NNI branch support, and the reconciled gene
// trees in NHX and recPhyloXML, each timed on its own.
//
//   gtps_annotation_bench FILE...
//
// Each FILE holds a species tree followed by gene trees.  One line per file:
//
//   annotation species=S genetrees=G report_seconds=R events_seconds=E
//     support_seconds=P reconciled_seconds=N recphyloxml_seconds=X
//     annotation_seconds=E+P+N+X
//
// (on one line).  bench/run_benchmarks.sh compares annotation_seconds with
// gtps_bench's scan_seconds of the same file: one search cycle.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "genedupreport/Annotation.h"
#include "tree/Globals.h"
#include "tree/Input.h"
#include "tree/LargeStack.h"

namespace {

template <class F>
double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int benchFile(const std::string& path) {
    std::ifstream stream(path);
    if (!stream) {
        std::cerr << "gtps_annotation_bench: cannot open " << path << "\n";
        return 1;
    }
    genedupreport::Report report;
    Input input(&stream, 1, 1);
    report.readTrees(input);
    std::ostringstream text;
    const double reportSeconds = timed([&] { report.createReportInComment(text, true, 1, true, true, newick); });
    genedupreport::Annotation annotation(report);
    const double events = timed([&] { annotation.computeEvents(); });
    const double support = timed([&] { annotation.computeSupport(); });
    std::ostringstream nhx, xml;
    const double reconciled = timed([&] { annotation.writeReconciledTrees(nhx); });
    const double recPhyloXml = timed([&] { annotation.writeRecPhyloXml(xml); });
    std::printf("annotation species=%zu genetrees=%zu report_seconds=%.3f events_seconds=%.3f support_seconds=%.3f "
                "reconciled_seconds=%.3f recphyloxml_seconds=%.3f annotation_seconds=%.3f\n",
                report.speciesTree->leaves.size(), report.rootedGeneTrees.size() + report.unrootedGeneTrees.size(),
                reportSeconds, events, support, reconciled, recPhyloXml, events + support + reconciled + recPhyloXml);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: gtps_annotation_bench FILE...\n";
        return 1;
    }
    quiet = true;
    return runWithLargeStack([&] {
        for (int i = 1; i < argc; ++i)
            if (int rc = benchFile(argv[i])) return rc;
        return 0;
    });
}
