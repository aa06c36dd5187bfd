// Whole runs of gtpsearch from a species tree in the input (-g 0) or a random
// starting tree (-g 2): the progress text, the reports and their layout, the
// order of the checks of the generator and heuristic numbers, repeatability,
// constraint clades, the user interrupt; and, in-process, the random starting
// tree and the search input written for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "buildtree/BuildTreeSet.h"
#include "driver/Bootstrap.h"
#include "driver/TaskProcesses.h"
#include "genedupreport/Annotation.h"
#include "support/Files.h"
#include "support/Reconcile.h"
#include "support/Program.h"
#include "driver/Pipeline.h"
#include "gtpspr/Search.h"
#include "support/TestUtil.h"
#include "tree/Globals.h"

#ifndef GTPSEARCH_BIN
#error "GTPSEARCH_BIN must name the gtpsearch executable"
#endif
#ifndef GTPS_SOURCE_DIR
#error "GTPS_SOURCE_DIR must name the source tree (examples, bench)"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace program_runs;

// Five species; rooted, weighted and unrooted gene trees (one of the
// unrooted ones with three children at the top, as usually written).  The
// queue search finds several equally good trees for them.
const std::string kGenes =
    "(((c,b),c),(a,e));\n"
    "[&WEIGHT=2](((d,d),b),e);\n"
    "[&U](d,(e,c),d);\n"
    "((a,b),a);\n"
    "[&U]((a,d),(a,e));\n";
const std::string kSpeciesAndGenes = "((a,b),(c,(d,e)));\n" + kGenes;
constexpr int kGeneCount = 5;
constexpr int kUnrootedCount = 2;

// Only binary rooted gene trees: nothing in the run draws random numbers
// except the hill climbing.
const std::string kBinarySpeciesAndGenes =
    "((a,b),(c,(d,e)));\n((a,c),(b,d));\n((a,b),(c,e));\n((a,(b,c)),(d,e));\n((b,e),(a,d));\n((a,d),(c,e));\n";

std::size_t countOf(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// The species trees of "Found species tree:" (the lines up to the empty
// line) and the text after that empty line.
struct FoundTrees {
    std::vector<std::string> trees;
    std::string rest;
};

FoundTrees foundTrees(const std::string& out) {
    FoundTrees found;
    const std::string header = "Found species tree:\n";
    std::size_t at = out.find(header);
    if (at == std::string::npos) return found;
    at += header.size();
    for (;;) {
        const std::size_t end = out.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.empty()) break;
        found.trees.push_back(line);
    }
    found.rest = out.substr(std::min(at, out.size()));
    return found;
}

// One report of the output, cut at the next "[Species tree" header.
struct ReportText {
    std::string speciesTree;
    unsigned duplications = 0, losses = 0;
    std::string weightedCost;  // the weighted total, when the report gives one
    std::vector<std::string> geneHeaders;
    unsigned geneDuplications = 0, geneLosses = 0;
};

// Checks the layout of the whole output and returns its reports.
std::vector<ReportText> parseReports(const std::string& text, bool nexus, bool geneTrees) {
    std::vector<ReportText> reports;
    std::size_t pos = 0;
    if (nexus) {
        EXPECT_EQ(text.rfind("#nexus\n", 0), 0u) << "NEXUS output starts with #nexus";
        EXPECT_EQ(countOf(text, "#nexus"), 1u);
        pos = 7;
    } else {
        EXPECT_EQ(countOf(text, "#nexus"), 0u);
    }
    const std::string open = nexus ? "begin trees;\n" : "";
    const std::regex size(R"(\[Size: (\d+) nodes (\d+) leaves\])");
    const std::regex cost(R"(\[Reconciliation cost \(GD \+ L\): (\d+) \+ (\d+) = (\d+)\])");
    const std::regex geneCost(R"(\[Gene duplications \+ Losses: (\d+) \+ (\d+) = (\d+)\])");
    for (int n = 1;; ++n) {
        const std::string header = open + "[Species tree " + std::to_string(n) + "]\n";
        if (pos >= text.size()) break;
        if (n > 1) {
            EXPECT_EQ(text.substr(pos, 1), "\n") << "one empty line before report " << n;
            ++pos;
        }
        EXPECT_EQ(text.substr(pos, header.size()), header) << "report " << n << " header";
        if (text.compare(pos, header.size(), header) != 0) break;
        std::size_t end = text.find("\n" + open + "[Species tree " + std::to_string(n + 1) + "]\n", pos);
        end = end == std::string::npos ? text.size() : end;
        const std::string chunk = text.substr(pos + header.size(), end - pos - header.size());
        EXPECT_TRUE(chunk.size() >= 2 && chunk.substr(chunk.size() - 2) == ";\n") << "report " << n << " ends a line";
        std::istringstream lines(chunk);
        pos = end;
        ReportText r;
        std::string line;
        std::smatch m;
        std::getline(lines, line);
        EXPECT_TRUE(std::regex_match(line, m, size)) << line;
        if (!m.empty()) {
            EXPECT_EQ(std::stoul(m[1]), 2 * std::stoul(m[2]) - 1) << "a binary tree: " << line;
        }
        std::getline(lines, line);
        EXPECT_TRUE(std::regex_match(line, m, cost)) << line;
        if (!m.empty()) {
            r.duplications = static_cast<unsigned>(std::stoul(m[1]));
            r.losses = static_cast<unsigned>(std::stoul(m[2]));
            EXPECT_EQ(std::stoul(m[3]), r.duplications + r.losses);
        }
        std::getline(lines, line);
        const std::regex weighted(R"(\[Weighted reconciliation cost: ([0-9.e+]+)\])");
        if (std::regex_match(line, m, weighted)) {
            r.weightedCost = m[1];
            std::getline(lines, line);
        }
        const std::string treePrefix = nexus ? "tree speciestree" + std::to_string(n) + " = " : "";
        EXPECT_EQ(line.rfind(treePrefix, 0), 0u) << line;
        EXPECT_TRUE(!line.empty() && line.back() == ';') << line;
        r.speciesTree = line.substr(std::min(treePrefix.size(), line.size()));
        if (!r.speciesTree.empty()) r.speciesTree.pop_back();
        if (nexus) {
            std::getline(lines, line);
            EXPECT_EQ(line, "end;");
        }
        std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest.find("[Gene trees]") != std::string::npos, geneTrees) << rest;
        const std::regex geneHeader(R"(\[Rooted gene tree (\d+)( \(unrooted in input\))?\])");
        for (std::sregex_iterator it(rest.begin(), rest.end(), geneHeader), stop; it != stop; ++it)
            r.geneHeaders.push_back((*it)[0]);
        for (std::sregex_iterator it(rest.begin(), rest.end(), geneCost), stop; it != stop; ++it) {
            r.geneDuplications += static_cast<unsigned>(std::stoul((*it)[1]));
            r.geneLosses += static_cast<unsigned>(std::stoul((*it)[2]));
            EXPECT_EQ(std::stoul((*it)[3]), std::stoul((*it)[1]) + std::stoul((*it)[2]));
        }
        reports.push_back(r);
    }
    return reports;
}

// ---- the end-to-end table ------------------------------------------------------

struct RunCase {
    const char* label;
    std::vector<std::string> args;  // besides -i in.nwk and the output
    std::string input;
    const char* heuristic;  // the announcement of the search
    bool toFile = true;     // -o out.txt
    bool quiet = false;
    bool nexus = false;
    bool geneTrees = true;
    int reports = 1;          // -1: as many as found, at least one
    bool unweighted = false;  // search cost and report cost agree
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

const char* const kSimple = "Using randomized simple heuristic";
const char* const kPartial = "Using partial queue based heuristic";
const char* const kFull = "Using full queue based heuristic";

const std::vector<RunCase> kRuns = {
    {.label = "Simple", .args = {"-g", "0", "-e", "1"}, .input = kSpeciesAndGenes, .heuristic = kSimple},
    {.label = "SimpleDefault", .args = {"-g", "0"}, .input = kSpeciesAndGenes, .heuristic = kSimple},
    {.label = "Partial", .args = {"-g", "0", "-e", "2"}, .input = kSpeciesAndGenes, .heuristic = kPartial},
    {.label = "Full", .args = {"-g", "0", "-e", "3"}, .input = kSpeciesAndGenes, .heuristic = kFull},
    {.label = "SimpleRerootAll", .args = {"-g", "0", "-r", "all"}, .input = kSpeciesAndGenes, .heuristic = kSimple},
    {.label = "PartialRerootAll",
     .args = {"-g", "0", "-e", "2", "--reroot", "all"},
     .input = kSpeciesAndGenes,
     .heuristic = kPartial},
    {.label = "FullRerootAll",
     .args = {"-g", "0", "-e", "3", "-r", "all"},
     .input = kSpeciesAndGenes,
     .heuristic = kFull},
    {.label = "RandomStartSimple", .args = {"-g", "2"}, .input = kGenes, .heuristic = kSimple, .unweighted = true},
    {.label = "RandomStartPartialRerootAll",
     .args = {"-g", "2", "-e", "2", "-r", "all"},
     .input = kGenes,
     .heuristic = kPartial,
     .unweighted = true},
    {.label = "RandomStartFull",
     .args = {"-g", "2", "-e", "3"},
     .input = kGenes,
     .heuristic = kFull,
     .unweighted = true},
    {.label = "Nexus",
     .args = {"-g", "0", "--oformat", "nexus"},
     .input = kSpeciesAndGenes,
     .heuristic = kSimple,
     .nexus = true},
    {.label = "NexusAllTrees",
     .args = {"-g", "0", "-e", "3", "-t", "all", "--oformat", "nexus"},
     .input = kSpeciesAndGenes,
     .heuristic = kFull,
     .nexus = true,
     .reports = -1},
    {.label = "NoGeneTrees",
     .args = {"-g", "0", "--nogenetree"},
     .input = kSpeciesAndGenes,
     .heuristic = kSimple,
     .geneTrees = false},
    {.label = "NoGeneTreesNexus",
     .args = {"-g", "2", "-e", "2", "--nogenetree", "--oformat", "nexus"},
     .input = kGenes,
     .heuristic = kPartial,
     .nexus = true,
     .geneTrees = false,
     .unweighted = true},
    {.label = "TreesNumber",
     .args = {"-g", "0", "-e", "3", "-t", "3"},
     .input = kSpeciesAndGenes,
     .heuristic = kFull,
     .reports = -1},
    {.label = "TreesAll",
     .args = {"-g", "2", "-e", "3", "--trees", "all"},
     .input = kGenes,
     .heuristic = kFull,
     .reports = -1,
     .unweighted = true},
    {.label = "QueueOne",
     .args = {"-g", "0", "-e", "3", "--queue", "1", "-t", "all"},
     .input = kSpeciesAndGenes,
     .heuristic = kFull},
    {.label = "ReportsToStdout",
     .args = {"-g", "0", "-e", "3", "-t", "all"},
     .input = kSpeciesAndGenes,
     .heuristic = kFull,
     .toFile = false,
     .reports = -1},
    {.label = "QuietToFile", .args = {"-g", "0", "-q"}, .input = kSpeciesAndGenes, .heuristic = kSimple, .quiet = true},
    {.label = "QuietToStdout",
     .args = {"-g", "2", "-e", "3", "-t", "all", "-q"},
     .input = kGenes,
     .heuristic = kFull,
     .toFile = false,
     .quiet = true,
     .reports = -1},
    {.label = "QuietToStdoutNexus",
     .args = {"-g", "0", "-e", "2", "-q", "--oformat", "nexus"},
     .input = kSpeciesAndGenes,
     .heuristic = kPartial,
     .toFile = false,
     .quiet = true,
     .nexus = true},
};

class EndToEnd : public ::testing::TestWithParam<RunCase> {};

TEST_P(EndToEnd, ProgressAndReports) {
    const RunCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "in.nwk", c.input);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-i", "in.nwk", "--seed", "11"});
    if (c.toFile) args.insert(args.end(), {"-o", "out.txt"});
    const RunResult r = runProgram(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;

    std::string reportText;
    std::vector<std::string> found;
    if (c.quiet) {
        // Nothing but the reports, and nothing at all when they go to a file.
        if (c.toFile) {
            EXPECT_EQ(r.out, "");
        }
        reportText = c.toFile ? readFile(dir / "out.txt") : r.out;
        EXPECT_EQ(r.out.find("Computing"), std::string::npos);
        EXPECT_EQ(reportText.rfind(c.nexus ? "#nexus\n" : "[Species tree 1]", 0), 0u) << reportText;
    } else {
        // Progress goes where the results do not: standard output beside an
        // output file, standard error when the results take standard output.
        const std::string& out = c.toFile ? r.out : r.err;
        if (!c.toFile) {
            EXPECT_EQ(r.out.find("Computing"), std::string::npos) << r.out;
        }
        std::vector<std::string> pieces;
        if (c.args[1] == "2") pieces.push_back("Building random tree\n");
        pieces.insert(pieces.end(), {std::string(c.heuristic) + "\n", "Computing...\n", "Current best score: "});
        std::size_t at = 0;
        for (const std::string& piece : pieces) {
            const std::size_t next = out.find(piece, at);
            EXPECT_NE(next, std::string::npos) << "missing or out of order: " << piece << "\n" << out;
            if (next != std::string::npos) at = next;
        }
        std::smatch m;
        const std::regex operations(R"(\n# of tree edit operations: \d+rSPR\n)");
        EXPECT_EQ(std::regex_search(out, operations), c.heuristic != kFull) << out;
        const std::regex summary(
            R"(\nReconciliation cost \((weighted )?D \+ L\): ([0-9.e+]+)\nTime taken for search heuristic: (\d+m )?\d+s\nFound species tree:\n)");
        ASSERT_TRUE(std::regex_search(out, m, summary)) << out;
        // Generator 2 drops the weights; the other runs weigh a tree 2.
        EXPECT_EQ(m[1] == "weighted ", !c.unweighted) << out;
        const std::string searchCost = m[2];
        const FoundTrees f = foundTrees(out);
        found = f.trees;
        ASSERT_FALSE(found.empty());
        for (const std::string& t : found) EXPECT_TRUE(t.back() == ';') << t;
        reportText = c.toFile ? readFile(dir / "out.txt") : r.out;
        EXPECT_EQ(f.rest, "") << "the reports are not among the progress lines";
        // The report's weighted total (given when a weight differs from 1)
        // is the search's cost.
        const std::vector<ReportText> reports = parseReports(reportText, c.nexus, c.geneTrees);
        ASSERT_FALSE(reports.empty());
        if (c.unweighted) {
            EXPECT_EQ(searchCost, std::to_string(reports[0].duplications + reports[0].losses));
            EXPECT_EQ(reports[0].weightedCost, "");
        } else {
            EXPECT_EQ(searchCost, reports[0].weightedCost);
        }
    }

    const std::vector<ReportText> reports = parseReports(reportText, c.nexus, c.geneTrees);
    if (c.reports == -1) {
        EXPECT_GE(reports.size(), 1u);
    } else {
        EXPECT_EQ(reports.size(), static_cast<std::size_t>(c.reports));
    }
    if (!c.quiet) {
        ASSERT_EQ(reports.size(), found.size()) << "one report per found tree";
        for (std::size_t n = 0; n < found.size(); ++n) EXPECT_EQ(reports[n].speciesTree + ";", found[n]);
    }
    for (const ReportText& report : reports) {
        EXPECT_EQ(countOf(report.speciesTree, ","), 4u) << "all five species: " << report.speciesTree;
        if (!c.geneTrees) {
            EXPECT_TRUE(report.geneHeaders.empty());
            continue;
        }
        ASSERT_EQ(report.geneHeaders.size(), static_cast<std::size_t>(kGeneCount));
        for (int k = 0; k < kGeneCount; ++k) {
            const bool unrooted = k >= kGeneCount - kUnrootedCount;  // rooted ones come first
            EXPECT_EQ(report.geneHeaders[k],
                      "[Rooted gene tree " + std::to_string(k + 1) + (unrooted ? " (unrooted in input)" : "") + "]");
        }
        EXPECT_EQ(report.geneDuplications, report.duplications);
        EXPECT_EQ(report.geneLosses, report.losses);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, EndToEnd, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.label); });

// The reports of a run that found several trees are numbered 1, 2, ...; the
// fixture must give a plateau for that to mean something.
TEST(EndToEndReports, SeveralTreesAreNumberedInOrder) {
    TempDir dir;
    writeFile(dir / "in.nwk", kSpeciesAndGenes);
    const RunResult r = runProgram(dir, {"-g", "0", "-e", "3", "-t", "all", "-i", "in.nwk", "-o", "out.txt", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<ReportText> reports = parseReports(readFile(dir / "out.txt"), false, true);
    // (Queued trees differ in their nodes' places, so two of them may still
    // read the same as Newick.)
    EXPECT_GE(reports.size(), 3u);
    // --trees limits the number written.
    const RunResult two = runProgram(dir, {"-g", "0", "-e", "3", "-t", "2", "-i", "in.nwk", "-o", "two.txt", "-q"});
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(parseReports(readFile(dir / "two.txt"), false, true).size(), std::min<std::size_t>(2, reports.size()));
}

// Without -o, standard output holds exactly what -o would get, quiet or not,
// for every generator; the progress of a run that is not quiet goes to
// standard error then.
TEST(EndToEndStreams, StdoutIsExactlyTheOutputFile) {
    struct Case {
        std::vector<std::string> args;
        const char* progress;  // a line the run writes unless quiet
    };
    const Case cases[] = {
        {{"-g", "0", "-e", "2"}, "Using partial queue based heuristic\n"},
        {{"-g", "1"}, "Leaf set size: 5\nBuilding Starting triplet ... "},
        {{"-g", "1", "-f", "--oformat", "nexus"}, "Using fast randomized leaf adding heuristic\n"},
        {{"-g", "2", "-e", "1"}, "Building random tree\n"},
        {{"-g", "2", "-e", "3", "-t", "all", "--oformat", "nexus"}, "Using full queue based heuristic\n"},
    };
    TempDir dir;
    writeFile(dir / "genes.nwk", kGenes);
    writeFile(dir / "species.nwk", kSpeciesAndGenes);
    for (const Case& c : cases)
        for (bool beQuiet : {false, true}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-i", c.args[1] == "0" ? "species.nwk" : "genes.nwk", "--seed", "4"});
            if (beQuiet) args.push_back("-q");
            const RunResult toStdout = runProgram(dir, args);
            args.insert(args.end(), {"-o", "out.txt"});
            const RunResult toFile = runProgram(dir, args);
            const std::string label = testing::PrintToString(args);
            ASSERT_EQ(toStdout.status, 0) << toStdout.err;
            ASSERT_EQ(toFile.status, 0) << toFile.err;
            EXPECT_FALSE(toStdout.out.empty()) << label;
            EXPECT_EQ(toStdout.out, readFile(dir / "out.txt")) << label;
            EXPECT_EQ(toStdout.err.find(c.progress) != std::string::npos, !beQuiet) << label << toStdout.err;
            EXPECT_EQ(toFile.out.find(c.progress) != std::string::npos, !beQuiet) << label << toFile.out;
            if (beQuiet) {
                EXPECT_EQ(toFile.out, "") << label;
                EXPECT_EQ(toStdout.err.find("Current"), std::string::npos) << label << toStdout.err;
            }
        }
}

// The largest queue size allowed needs no memory up front: the queue grows
// with the trees found.
TEST(EndToEndQueue, LargestQueueSizeRunsInLimitedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
#else
    TempDir dir;
    writeFile(dir / "in.nwk", kSpeciesAndGenes);
    // Enough for the program and its 4 GiB search stack, far less than a
    // queue of 2^31 - 1 entries allocated at once.
    const rlim_t limit = rlim_t(8) << 30;
    const RunResult r = finishProgram(
        dir,
        startProgram(dir, {"-g", "0", "-e", "3", "--queue", "2147483647", "-t", "all", "-i", "in.nwk", "-q"}, limit));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(parseReports(r.out, false, true).size(), 3u);
#endif
}

// ---- reading: warnings counted, one summary line, one resolution per run -----

// Ten gene trees with three extra children each: 30 multifurcations.
std::string manyMultifurcations() {
    std::string text;
    for (int i = 0; i < 10; ++i) text += i % 2 == 0 ? "(a,b,c,d,e);\n" : "[&WEIGHT=2](e,(d,c),b,a,(a,c));\n";
    return text;
}

std::size_t linesWith(const std::string& text, const std::string& piece) { return countOf(text, piece); }

TEST(EndToEndReading, WarningsCountedAndOneSummary) {
    struct Case {
        std::vector<std::string> args;
        std::size_t multifurcationLines;
        std::string countLine;  // empty: none
        std::size_t treeLines;  // --verbose
    };
    const std::string summary = "Read 10 gene trees (10 rooted, 0 unrooted, 5 weighted): 60 leaves, 5 species\n";
    const Case cases[] = {
        {{"-g", "0"}, 3, "WARNING: ... and 27 more multifurcations, resolved at random\n", 0},
        {{"-g", "1"}, 3, "WARNING: ... and 27 more multifurcations, resolved at random\n", 0},
        {{"-g", "2"}, 3, "WARNING: ... and 27 more multifurcations, resolved at random\n", 0},
        {{"-g", "0", "--warnings", "all"}, 30, "", 0},
        {{"-g", "1", "--verbose", "--warnings=summary"}, 3, "WARNING: ... and 27 more multifurcations, resolved at random\n",
         10},
    };
    TempDir dir;
    writeFile(dir / "genes.nwk", manyMultifurcations());
    writeFile(dir / "species.nwk", "((a,b),(c,(d,e)));\n" + manyMultifurcations());
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-i", c.args[1] == "0" ? "species.nwk" : "genes.nwk", "--seed", "3"});
        const std::string label = testing::PrintToString(args);
        const RunResult r = runProgram(dir, args);
        ASSERT_EQ(r.status, 0) << label << r.err;
        EXPECT_EQ(linesWith(r.err, "WARNING: multifurcation detected at line "), c.multifurcationLines) << label << r.err;
        EXPECT_EQ(linesWith(r.err, "more multifurcations"), c.countLine.empty() ? 0u : 1u) << label << r.err;
        if (!c.countLine.empty()) {
            EXPECT_NE(r.err.find(c.countLine), std::string::npos) << label << r.err;
        }
        // Generator 2 reads the trees without weights.
        const std::string expected = c.args[1] == "2" ? "" : summary;
        if (!expected.empty()) {
            EXPECT_EQ(linesWith(r.err, expected), 1u) << label << r.err;
        }
        EXPECT_EQ(linesWith(r.err, "input gene tree of 5 leaves"), c.treeLines / 2) << label << r.err;
        EXPECT_EQ(linesWith(r.err, "input gene tree of 7 leaves (weight 2)"), c.treeLines / 2) << label << r.err;
        EXPECT_EQ(r.err.find("taxa"), std::string::npos) << label << r.err;
    }
}

// The multifurcations are resolved once: the leaf-adding generator's final
// score is the cost the search starts from (rooted, unweighted trees, so
// that both count the same).
TEST(EndToEndReading, StartCostIsTheSearchsFirstCost) {
    std::string genes;
    const char* shapes[] = {"(a,b,c,d,e,f);", "((a,b,c),(d,e,f),(a,f,c));", "(a,(b,c,d),e,(f,a,b,c));",
                            "((a,c),(b,d,e,f));", "(f,e,d,c,b,a);"};
    for (int i = 0; i < 4; ++i)
        for (const char* s : shapes) genes += std::string(s) + "\n";
    TempDir dir;
    writeFile(dir / "genes.nwk", genes);
    const std::regex generated(R"(The gene duplication \+ loss score is: (\d+) \(unweighted, gene trees taken as rooted\)\n)");
    const std::regex start(R"(\nStarting tree reconciliation cost \(D \+ L\): (\d+)\n)");
    for (const char* seed : {"1", "2", "3", "4", "5", "6"}) {
        const RunResult r = runProgram(dir, {"-i", "genes.nwk", "--seed", seed, "-o", "out.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::smatch g, st;
        ASSERT_TRUE(std::regex_search(r.out, g, generated)) << r.out;
        ASSERT_TRUE(std::regex_search(r.out, st, start)) << r.out;
        EXPECT_EQ(g[1], st[1]) << "seed " << seed << "\n" << r.out;
    }
}

// ---- the gene tree table ----------------------------------------------------------

// The lines of a tab-separated file, split at every tab (an empty last
// field kept).
std::vector<std::vector<std::string>> tableRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        rows.push_back(fields);
    }
    return rows;
}

// What the reference reconciliation says of one input gene tree.
struct OracleRow {
    unsigned duplications, losses, cheapest;
};

// tree: Newick without the closing ";".
OracleRow oracle(const ref::Tree& species, const std::string& tree, bool unrooted) {
    if (!unrooted) {
        const ref::Cost c = ref::reconcile(species, ref::parseNewick(tree + ";"));
        return {c.duplications, c.losses, 0};
    }
    const ref::Unrooted model(tree + ";");
    OracleRow best{~0u, 0, 0};
    for (auto [upper, lower] : model.explorationOrder()) {
        const ref::Cost c = ref::reconcile(species, model.rootedAt(upper, lower));
        if (c.duplications + c.losses < best.duplications + best.losses) {
            best = {c.duplications, c.losses, 1};
        } else if (c.duplications + c.losses == best.duplications + best.losses) {
            ++best.cheapest;
        }
    }
    return best;
}

// Rows in input order (rooted and unrooted, weighted or not, interleaved),
// each against the reference reconciliation with the reported species tree;
// with several trees reported, a tree column and the rows of each.
TEST(EndToEndTable, RowsAgainstTheReferenceCosts) {
    struct Gene {
        const char* markers;
        const char* family;
        const char* tree;
        bool unrooted;
        double weight;
        unsigned leaves, species;
    };
    const Gene genes[] = {
        {"", "OG0000000", "(((c,b),c),(a,e))", false, 1, 5, 4},
        {"[&U]", "", "((a,d),(a,e))", true, 1, 4, 3},
        {"[&WEIGHT=2.5]", "", "(((d,d),b),e)", false, 2.5, 4, 3},
        {"[&U][&WEIGHT=0.5]", "OG0000003", "((d,(e,c)),d)", true, 0.5, 4, 3},
        {"", "", "((a,b),a)", false, 1, 3, 2},
        {"[&U]", "", "((a,a),(a,a))", true, 1, 4, 1},  // every rooting costs the same
    };
    std::string input = "((a,b),(c,(d,e)));\n";
    for (const Gene& g : genes)
        input += std::string(g.markers) + (*g.family != 0 ? std::string(g.family) + ": " : "") + g.tree + ";\n";
    TempDir dir;
    writeFile(dir / "in.nwk", input);
    const std::string header =
        "position\tfamily\tinput\tweight\tleaves\tspecies\tduplications\tlosses\tcost\tweighted_cost"
        "\tcheapest_rootings";
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"-e", "1"}, {"-e", "3", "-t", "all"}}) {
        std::vector<std::string> args{"-g", "0", "-i", "in.nwk", "--seed", "3", "-q", "-o", "out.txt",
                                      "--table", "t.tsv"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = runProgram(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const bool treeColumn = extra.size() > 2;
        const std::vector<ReportText> reports = parseReports(readFile(dir / "out.txt"), false, true);
        ASSERT_FALSE(reports.empty());
        const auto rows = tableRows(readFile(dir / "t.tsv"));
        ASSERT_EQ(rows.size(), 1 + reports.size() * std::size(genes)) << readFile(dir / "t.tsv");
        std::string got = rows[0][0];
        for (std::size_t i = 1; i < rows[0].size(); ++i) got += "\t" + rows[0][i];
        EXPECT_EQ(got, (treeColumn ? "tree\t" : "") + header);
        std::size_t at = 1;
        for (std::size_t n = 0; n < reports.size(); ++n) {
            const ref::Tree species = ref::parseNewick(reports[n].speciesTree + ";");
            double total = 0;
            for (std::size_t k = 0; k < std::size(genes); ++k, ++at) {
                const Gene& g = genes[k];
                std::vector<std::string> row = rows[at];
                SCOPED_TRACE(std::string(g.tree) + " in report " + std::to_string(n + 1));
                if (treeColumn) {
                    EXPECT_EQ(row.front(), std::to_string(n + 1));
                    row.erase(row.begin());
                }
                ASSERT_EQ(row.size(), 11u);
                const OracleRow o = oracle(species, g.tree, g.unrooted);
                const unsigned cost = o.duplications + o.losses;
                const std::vector<std::string> expected = {
                    std::to_string(k + 1), g.family, g.unrooted ? "unrooted" : "rooted", formatDouble(g.weight),
                    std::to_string(g.leaves), std::to_string(g.species), std::to_string(o.duplications),
                    std::to_string(o.losses), std::to_string(cost), formatDouble(g.weight * cost),
                    g.unrooted ? std::to_string(o.cheapest) : ""};
                EXPECT_EQ(row, expected);
                total += g.weight * cost;
            }
            EXPECT_EQ(reports[n].weightedCost, formatDouble(total));
        }
    }
}

// ---- evaluation and outgroups ----------------------------------------------------

// Gene trees for which ((a,b),(c,(d,e))) is the only cheapest species tree:
// many rooted copies of it, a few discordant, weighted and unrooted trees.
const std::string kOptimum = "((a,b),(c,(d,e)))";
std::string optimumGenes() {
    std::string text;
    for (int i = 0; i < 8; ++i) text += kOptimum + ";\n";
    text += "[&U](((a,d),(a,e)),c);\n[&WEIGHT=0.5](((d,d),b),e);\nOG7: [&U]((d,(e,c)),(b,d));\n((a,b),a);\n";
    return text;
}

// The species below each side of the root of a reported species tree.
std::set<std::set<std::string>> rootSides(const std::string& newick) {
    const ref::Tree t = ref::parseNewick(newick + ";");
    std::set<std::set<std::string>> sides;
    for (int c : t.nodes[t.root].children) {
        const std::vector<std::string> names = t.namesBelow(c);
        sides.insert(std::set<std::string>(names.begin(), names.end()));
    }
    return sides;
}

// ---- cost models ------------------------------------------------------------------

// Two gene trees on three species whose cheapest species tree under
// duplications + losses, ((a,c),b) at 8 + 10, is not the cheapest by
// duplications alone, ((a,b),c) at 7 duplications (and 12 losses).  From each
// of the three rooted trees the search ends on the optimum of its model, and
// the report gives the counts and the model cost.
TEST(EndToEndCostModel, DuplicationOnlyAndDuplicationLossOptimaDiffer) {
    const std::string genes = "((c,b),(a,(a,(a,c))));\n(((b,(c,(a,b))),(b,b)),b);\n";
    struct Expected {
        std::vector<std::string> model;
        std::set<std::string> cherry;  // of the tree found
        std::string counts, modelLine, progress;
    };
    const Expected models[] = {
        {{}, {"a", "c"}, "[Reconciliation cost (GD + L): 8 + 10 = 18]\n", "", "Reconciliation cost (D + L): 18\n"},
        {{"--loss-cost", "0"}, {"a", "b"}, "[Reconciliation cost (GD + L): 7 + 12 = 19]\n", "[Model cost (D): 7]\n",
         "Reconciliation cost (D): 7\n"},
        // Losses at a tenth barely move the duplication optimum.
        {{"--loss-cost", "0.1"}, {"a", "b"}, "[Reconciliation cost (GD + L): 7 + 12 = 19]\n",
         "[Model cost (D + 0.1 L): 8.2]\n", "Reconciliation cost (D + 0.1 L): 8.2\n"},
    };
    TempDir dir;
    for (const char* start : {"((a,b),c)", "((a,c),b)", "((b,c),a)"}) {
        writeFile(dir / "in.nwk", std::string(start) + ";\n" + genes);
        for (const Expected& e : models) {
            SCOPED_TRACE(std::string(start) + (e.model.empty() ? "" : " " + e.model[0] + " " + e.model[1]));
            std::vector<std::string> args{"-g", "0", "-i", "in.nwk", "--seed", "1", "-o", "out.txt", "--nogenetree"};
            args.insert(args.end(), e.model.begin(), e.model.end());
            const RunResult r = runProgram(dir, args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string out = readFile(dir / "out.txt");
            EXPECT_NE(out.find(e.counts + e.modelLine), std::string::npos) << out;
            if (e.modelLine.empty()) {
                EXPECT_EQ(out.find("[Model cost"), std::string::npos) << out;
            }
            EXPECT_NE(r.out.find(e.progress), std::string::npos) << r.out;
            const std::string tree = out.substr(out.rfind("]\n") + 2);
            const std::set<std::set<std::string>> sides = rootSides(tree.substr(0, tree.find(';')));
            EXPECT_EQ(sides.count(e.cherry), 1u) << tree;
        }
    }
}

// Under a cost model the table adds the model cost of each gene tree,
// unweighted and weighted, and the report's weighted model cost is the
// search's own cost.
TEST(EndToEndCostModel, TableColumnsAndWeightedModelCost) {
    const std::string input =
        "((a,b),(c,(d,e)));\n(((c,b),c),(a,e));\n[&U]((a,d),(a,e));\n[&WEIGHT=2.5](((d,d),b),e);\n"
        "[&U][&WEIGHT=0.5]((d,(e,c)),d);\n";
    TempDir dir;
    writeFile(dir / "in.nwk", input);
    const RunResult r = runProgram(dir, {"-g", "0", "-i", "in.nwk", "--seed", "3", "-o", "out.txt", "--table",
                                         "t.tsv", "--dup-cost", "2", "--loss-cost", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = tableRows(readFile(dir / "t.tsv"));
    ASSERT_EQ(rows.size(), 5u);
    const std::vector<std::string> header = {"position", "family",  "input",      "weight",
                                             "leaves",   "species", "duplications", "losses",
                                             "cost",     "weighted_cost", "model_cost", "weighted_model_cost",
                                             "cheapest_rootings"};
    EXPECT_EQ(rows[0], header);
    double total = 0;
    for (std::size_t k = 1; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), header.size());
        const double weight = std::stod(rows[k][3]);
        const double model = 2 * std::stod(rows[k][6]) + 0.5 * std::stod(rows[k][7]);
        EXPECT_EQ(rows[k][10], formatDouble(model)) << k;
        EXPECT_EQ(rows[k][11], formatDouble(weight * model)) << k;
        total += weight * model;
    }
    const std::string out = readFile(dir / "out.txt");
    EXPECT_NE(out.find("[Weighted model cost: " + formatDouble(total) + "]\n"), std::string::npos) << out;
    EXPECT_NE(r.out.find("Reconciliation cost (weighted 2 D + 0.5 L): " + formatDouble(total) + "\n"),
              std::string::npos)
        << r.out;
}

// The leaf-adding generator counts in 32 bits: a model whose whole units could
// overflow there on the input is refused before any work, with the ways out;
// a random start takes the same model.
TEST(EndToEndCostModel, LeafAddingRefusesUnitsThatMayOverflow) {
    std::string input;
    for (int i = 0; i < 700; ++i) input += "((a,b),(c,d));\n";
    TempDir dir;
    writeFile(dir / "in.nwk", input);
    const RunResult refused = runProgram(dir, {"-i", "in.nwk", "-q", "--loss-cost", "0.000001"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "ERROR: the leaf-adding generator counts the costs in whole units (1000000 per duplication, 1 per "
              "loss) in 32 bits, and these gene trees could exceed them: give --dup-cost and --loss-cost with fewer "
              "digits, or start from another tree (-g 2, or -g 0 with a species tree)\n");
    const RunResult random = runProgram(dir, {"-g", "2", "-i", "in.nwk", "-q", "--loss-cost", "0.000001"});
    EXPECT_EQ(random.status, 0) << random.err;
    const RunResult coarse = runProgram(dir, {"-i", "in.nwk", "-q", "--loss-cost", "0.001"});
    EXPECT_EQ(coarse.status, 0) << coarse.err;
}

// A search from the cheapest tree makes no move that changes it; its report
// (and table) is what the evaluation of that tree writes.
TEST(EndToEndEvaluate, EqualsTheReportOfASearchThatMakesNoMove) {
    TempDir dir;
    writeFile(dir / "in.nwk", kOptimum + ";\n" + optimumGenes());
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--oformat", "nexus", "-r", "all"}, {"--nogenetree"}}) {
        std::vector<std::string> args{"-g", "0", "-i", "in.nwk", "--seed", "3", "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> evaluate = args;
        evaluate.push_back("--evaluate");
        args.insert(args.end(), {"-o", "search.txt", "--table", "search.tsv"});
        evaluate.insert(evaluate.end(), {"-o", "evaluate.txt", "--table", "evaluate.tsv"});
        const RunResult searched = runProgram(dir, args);
        const RunResult evaluated = runProgram(dir, evaluate);
        ASSERT_EQ(searched.status, 0) << searched.err;
        ASSERT_EQ(evaluated.status, 0) << evaluated.err;
        const std::string report = readFile(dir / "search.txt");
        ASSERT_NE(report.find(kOptimum + ";"), std::string::npos) << "the search left the tree: " << report;
        EXPECT_EQ(readFile(dir / "evaluate.txt"), report);
        EXPECT_EQ(readFile(dir / "evaluate.tsv"), readFile(dir / "search.tsv"));
    }
}

// Evaluation without a search scores the tree as given, however costly; with
// --root best it is first put on its cheapest rooting, and the number of
// rootings of that cost is said.
TEST(EndToEndEvaluate, GivenTreeAsItIsOrOnItsCheapestRooting) {
    struct Case {
        std::string species;
        std::vector<std::string> args;
        std::set<std::set<std::string>> sides;  // of the reported tree
        std::string said;                       // on standard error
    };
    const Case cases[] = {
        {"(e,(d,(c,(a,b))));", {}, {{"e"}, {"a", "b", "c", "d"}}, "Evaluating the given species tree (no search)\n"},
        {"(e,(d,(c,(a,b))));", {"--root", "best"}, {{"a", "b"}, {"c", "d", "e"}},
         "Rooted on the cheapest of 7 rootings, reconciliation cost (weighted D + L) "},
        {"(e,(d,(c,(a,b))));", {"--root=best"}, {{"a", "b"}, {"c", "d", "e"}}, ": 1 rooting has it\n"},
        {"((a,b),(c,(d,e)));", {"--root", "given"}, {{"a", "b"}, {"c", "d", "e"}}, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "in.nwk", c.species + "\n" + optimumGenes());
        std::vector<std::string> args{"--evaluate", "-i", "in.nwk", "--seed", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runProgram(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<ReportText> reports = parseReports(r.out, false, true);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(rootSides(reports[0].speciesTree), c.sides) << reports[0].speciesTree;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Current best score"), std::string::npos) << "no search: " << r.err;
    }
}

TEST(EndToEndEvaluate, TiesAmongRootingsAreCounted) {
    TempDir dir;
    writeFile(dir / "in.nwk", "(a,(b,c));\n((a,b),c);\n((b,c),a);\n");
    const RunResult r = runProgram(dir, {"--evaluate", "--root", "best", "-i", "in.nwk", "--seed", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Rooted on the cheapest of 3 rootings, reconciliation cost (D + L) 4: 2 rootings tie, "
                         "the first in pre-order taken\n"),
              std::string::npos)
        << r.err;
    // Of the two cheapest, the given rooting comes first.
    EXPECT_NE(r.out.find("\n(a,(b,c));\n"), std::string::npos) << r.out;
}

// The cheapest tree has (a,b) and (c,d,e) at its root; with the outgroup e
// every generator's start and every search keep e alone on one side.
TEST(EndToEndOutgroup, RootStaysOnTheOutgroupWhereTheCheapestTreeRootsElsewhere) {
    TempDir dir;
    writeFile(dir / "genes.nwk", optimumGenes());
    writeFile(dir / "species.nwk", kOptimum + ";\n" + optimumGenes());
    writeFile(dir / "outgroup.txt", "d\ne\n");
    struct Case {
        std::vector<std::string> args;
        std::set<std::set<std::string>> sides;
    };
    // What the cheapest tree, rooted between (a,b) and (c,(d,e)), costs.
    const RunResult optimum = runProgram(dir, {"--evaluate", "-i", "species.nwk", "-q"});
    ASSERT_EQ(optimum.status, 0) << optimum.err;
    const ReportText best = parseReports(optimum.out, false, true).at(0);
    const std::set<std::set<std::string>> eAlone{{"e"}, {"a", "b", "c", "d"}};
    const std::set<std::set<std::string>> deAlone{{"d", "e"}, {"a", "b", "c"}};
    const Case cases[] = {
        {{"-g", "0", "--outgroup", "e"}, eAlone},
        {{"-g", "0", "-e", "3", "-t", "all", "--outgroup", "e"}, eAlone},
        {{"-g", "1", "--outgroup", "e"}, eAlone},
        {{"-g", "1", "-f", "-e", "2", "--outgroup=@outgroup.txt"}, deAlone},
        {{"-g", "2", "--outgroup", "d,e"}, deAlone},
        {{"-g", "2", "-e", "3", "--outgroup", "e"}, eAlone},
        {{"-g", "0", "--evaluate", "--outgroup", "e,d"}, deAlone},
    };
    for (const Case& c : cases)
        for (const char* seed : {"1", "2", "3"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-i", c.args[1] == "0" ? "species.nwk" : "genes.nwk", "--seed", seed, "-q"});
            const std::string label = testing::PrintToString(args);
            const RunResult r = runProgram(dir, args);
            ASSERT_EQ(r.status, 0) << label << r.err;
            const std::vector<ReportText> reports = parseReports(r.out, false, true);
            ASSERT_FALSE(reports.empty()) << label;
            for (const ReportText& report : reports) {
                EXPECT_EQ(rootSides(report.speciesTree), c.sides) << label << " " << report.speciesTree;
                EXPECT_GT(report.duplications + report.losses, best.duplications + best.losses) << label;
            }
        }
}

TEST(EndToEndOutgroup, Errors) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-g", "0", "--outgroup", "x"}, "ERROR: outgroup species x is not in the species tree\n"},
        {{"-g", "1", "--outgroup", "a,x"}, "ERROR: outgroup species x is in no gene tree\n"},
        {{"-g", "2", "--outgroup", "x"}, "ERROR: outgroup species x is in no gene tree\n"},
        {{"-g", "0", "--outgroup", "a,b,c,d,e"}, "ERROR: the outgroup holds every species: there is no other side\n"},
        {{"-g", "0", "--outgroup", "a,c"},
         "ERROR: the outgroup is not a clade of the starting species tree on any rooting\n"},
    };
    TempDir dir;
    writeFile(dir / "genes.nwk", optimumGenes());
    writeFile(dir / "species.nwk", kOptimum + ";\n" + optimumGenes());
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-i", c.args[1] == "0" ? "species.nwk" : "genes.nwk", "--seed", "1", "-q"});
        const RunResult r = runProgram(dir, args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        // (The random start warns first that it keeps no weights.)
        ASSERT_GE(r.err.size(), c.err.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
    }
}

// A single species, given or random: the search has no move and reports the
// tree as it is with its cost (weights dropped with the random start).
TEST(EndToEndSingleSpecies, RunsThroughWithTheTreeAsItIs) {
    struct Single {
        const char* generator;
        std::string input;
    };
    for (const Single& c :
         {Single{"0", "(a);\n(a,a);\n[&U]((a,a),a);\n"}, Single{"2", "(a,a);\n[&WEIGHT=3]((a,a),a);\n"}}) {
        for (const char* heuristic : {"1", "2", "3"}) {
            SCOPED_TRACE(std::string("-g ") + c.generator + " -e " + heuristic);
            TempDir dir;
            writeFile(dir / "in.nwk", c.input);
            const RunResult r = runProgram(dir, {"-g", c.generator, "-e", heuristic, "-i", "in.nwk", "-o", "out.txt"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("\nReconciliation cost (D + L): 3\n"), std::string::npos) << r.out;
            EXPECT_EQ(foundTrees(r.out).trees, std::vector<std::string>{"(a);"});
            const std::string out = readFile(dir / "out.txt");
            EXPECT_EQ(parseReports(out, false, true).size(), 1u);
            EXPECT_NE(out.find("[Size: 1 nodes 1 leaves]\n[Reconciliation cost (GD + L): 3 + 0 = 3]\n"),
                      std::string::npos)
                << out;
        }
    }
}

// ---- repeatability ------------------------------------------------------------

// Standard output without the timing line, which may differ by a second.
std::string withoutTiming(const std::string& out) {
    return std::regex_replace(out, std::regex("Time taken for search heuristic: [^\n]*\n"), "");
}

struct RepeatCase {
    const char* label;
    std::vector<std::string> args;
    std::string input;
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.label; }

class Repeat : public ::testing::TestWithParam<RepeatCase> {};

// The same seed and input give the same run.
TEST_P(Repeat, SameSeedSameOutput) {
    const RepeatCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "in.nwk", c.input);
    std::vector<std::string> first = c.args, second = c.args;
    first.insert(first.end(), {"-i", "in.nwk", "--seed", "23", "-o", "one.txt"});
    second.insert(second.end(), {"-i", "in.nwk", "--seed", "23", "-o", "two.txt"});
    const RunResult a = runProgram(dir, first);
    const RunResult b = runProgram(dir, second);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(readFile(dir / "one.txt"), readFile(dir / "two.txt"));
    EXPECT_FALSE(readFile(dir / "one.txt").empty());
    const std::string outA = withoutTiming(a.out), outB = withoutTiming(b.out);
    EXPECT_EQ(outA.substr(outA.find("Random seed")), outB.substr(outB.find("Random seed")));
    EXPECT_EQ(a.err, b.err);
}

INSTANTIATE_TEST_SUITE_P(Runs, Repeat,
                         ::testing::Values(RepeatCase{"RandomStartSimple", {"-g", "2"}, kGenes},
                                           RepeatCase{"RandomStartFull", {"-g", "2", "-e", "3", "-t", "all"}, kGenes},
                                           RepeatCase{"GivenStartSimple", {"-g", "0", "-r", "all"}, kSpeciesAndGenes}),
                         [](const auto& info) { return std::string(info.param.label); });

// The queue searches draw no random numbers: from a given binary start the
// seed does not matter.
TEST(Repeat, QueueSearchesDoNotDependOnTheSeed) {
    TempDir dir;
    writeFile(dir / "in.nwk", kBinarySpeciesAndGenes);
    for (const char* heuristic : {"2", "3"}) {
        SCOPED_TRACE(heuristic);
        const RunResult a = runProgram(dir, {"-g", "0", "-e", heuristic, "-i", "in.nwk", "--seed", "1", "-o", "a.txt"});
        const RunResult b = runProgram(dir, {"-g", "0", "-e", heuristic, "-i", "in.nwk", "--seed", "2", "-o", "b.txt"});
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(readFile(dir / "a.txt"), readFile(dir / "b.txt"));
    }
}

// ---- several starts -----------------------------------------------------------------

// A run of the table tests: its name, its options and its input.
struct LabelledRun {
    const char* label;
    std::vector<std::string> args;
    std::string input;
};

// The search's cost that standard error tells after each search.
std::vector<double> searchCosts(const std::string& err) {
    std::vector<double> costs;
    const std::regex line(R"(\nReconciliation cost \((weighted )?D \+ L\): ([0-9.e+]+))");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it)
        costs.push_back(std::stod((*it)[2]));
    return costs;
}

// --starts 3 --seed S reports exactly what the cheapest of the runs with
// seeds S, S + 1 and S + 2 reports (the first of them among equals), and
// says which start that is; each start's search ends at its single run's
// cost.  Random gene trees with multifurcations and unrooted trees, so that
// the starts differ and the resolution of the input draws random numbers.
TEST(Starts, TheCheapestOfTheSingleRunsWithTheStartSeeds) {
    std::mt19937 rng(41);
    const std::vector<std::string> species = {"a", "b", "c", "d", "e", "f", "g", "h"};
    std::string genes;
    for (int i = 0; i < 24; ++i) {
        std::vector<std::string> leaves;
        for (int l = 0; l < 7; ++l) leaves.push_back(species[rng() % species.size()]);
        genes += (i % 3 == 0 ? "[&U]" : "") + randomShape(rng, leaves, i % 3 == 0) + ";\n";
    }
    genes += "(a,b,c,(d,e,f),(g,h));\n";
    const std::vector<LabelledRun> cases = {
        {"LeafAdding", {}, genes},
        {"Fast", {"-f"}, genes},
        {"Random", {"-g", "2"}, genes},
        {"RandomRootSearch", {"-g", "2", "--root-search"}, genes},
        {"GivenTree", {"-g", "0"}, "((a,(b,c)),((d,e),(f,(g,h))));\n" + genes},
    };
    TempDir dir;
    for (const LabelledRun& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(dir / "in.nwk", c.input);
        auto run = [&](unsigned seed, int starts) {
            std::vector<std::string> args = c.args;
            for (const std::string& a : {std::string("-i"), std::string("in.nwk"), std::string("--seed"),
                                         std::to_string(seed), std::string("--starts"), std::to_string(starts)})
                args.push_back(a);
            RunResult r = runProgram(dir, args);
            EXPECT_EQ(r.status, 0) << r.err;
            return r;
        };
        std::vector<RunResult> single;
        std::vector<double> costs;
        for (unsigned k = 0; k < 3; ++k) {
            single.push_back(run(20 + k, 1));
            const std::vector<double> cost = searchCosts(single.back().err);
            ASSERT_EQ(cost.size(), 1u) << single.back().err;
            costs.push_back(cost[0]);
        }
        const std::size_t winner = static_cast<std::size_t>(std::min_element(costs.begin(), costs.end()) - costs.begin());
        const RunResult three = run(20, 3);
        EXPECT_EQ(searchCosts(three.err), costs);
        EXPECT_EQ(three.out, single[winner].out);
        for (unsigned k = 0; k < 3; ++k)
            EXPECT_NE(three.err.find("Start " + std::to_string(k + 1) + " of 3 (seed " + std::to_string(20 + k) + ")"),
                      std::string::npos);
        EXPECT_NE(three.err.find("Cheapest start: " + std::to_string(winner + 1) + " of 3 (seed " +
                                 std::to_string(20 + winner) + ")"),
                  std::string::npos)
            << three.err;
        // One start is the run itself.
        const RunResult plain = runProgram(dir, [&] {
            std::vector<std::string> args = c.args;
            for (const char* a : {"-i", "in.nwk", "--seed", "20"}) args.push_back(a);
            return args;
        }());
        // The progress alike, but for the elapsed time.
        const std::regex elapsed("Time taken for search heuristic: [^\n]*");
        EXPECT_EQ(plain.out, single[0].out);
        EXPECT_EQ(std::regex_replace(plain.err, elapsed, ""), std::regex_replace(single[0].err, elapsed, ""));
    }
}

// ---- threads ------------------------------------------------------------------------

// Twelve species, so that eight threads share a cycle's 22 pruned nodes:
// rooted and unrooted gene trees with multifurcations (resolved with the
// seed's draws), some weighted, and a tree of two leaves.  With many trees,
// the rerooting of the gene trees keeps every thread busy too.
std::string threadsInput(const char* weight, int trees = 30) {
    std::mt19937 rng(7);
    const std::vector<std::string> species = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
    std::string genes;
    for (int i = 0; i < trees; ++i) {
        std::vector<std::string> leaves;
        for (int l = 0; l < 6 + i % 5; ++l) leaves.push_back(species[rng() % species.size()]);
        const bool unrooted = i % 3 != 0;
        if (unrooted) genes += "[&U]";
        if (i % 7 == 0) genes += std::string("[&WEIGHT=") + weight + "]";
        genes += randomShape(rng, leaves, unrooted) + ";\n";
    }
    return genes + "(a,b,(c,d,e,f),(g,h));\n[&U](k,l);\n";
}

// Progress without the thread count and the timing lines.
std::string withoutThreadsAndTiming(const std::string& out) {
    return std::regex_replace(out, std::regex("Threads: [0-9]+\n|Time taken for [a-z ]+: [^\n]*\n"), "");
}

// The output does not depend on the number of threads: the reports, the
// progress (every line but the thread count) and the further outputs are
// byte for byte those of one thread, for every search, rooting and
// generator, exact and inexact weights, constraints and the root pass.
TEST(Threads, OutputIsTheSameForAnyNumberOfThreads) {
    const std::string exact = threadsInput("2"), inexact = threadsInput("0.1");
    const std::string given = "((a,(b,c))[&CONSTRAINT],((d,e),(f,((g,h),((i,j),(k,l))))));\n";
    const std::vector<LabelledRun> cases = {
        {"LeafAdding", {}, exact},
        {"LeafAddingInexactWeights", {}, inexact},
        {"Fast", {"-f"}, exact},
        {"FastInexactWeights", {"-f", "-e", "2"}, inexact},
        {"Random", {"-g", "2"}, exact},
        {"Partial", {"-e", "2"}, exact},
        {"FullAllTrees", {"-e", "3", "-t", "all"}, exact},
        {"FullAllTreesInexactWeights", {"-e", "3", "-t", "all", "--queue", "20"}, inexact},
        {"RerootAll", {"-r", "all"}, exact},
        {"PartialRerootAllInexactWeights", {"-e", "2", "-r", "all"}, inexact},
        {"FullRerootAll", {"-e", "3", "-r", "all", "-t", "all"}, exact},
        {"Constraints", {"--constraints", "c.txt"}, exact},
        {"GivenTreeWithConstraint", {"-g", "0", "-e", "2"}, given + exact},
        {"GivenTreeWithConstraintFull", {"-g", "0", "-e", "3", "-t", "all"}, given + inexact},
        {"RootSearch", {"--root-search", "-e", "2"}, exact},
        {"RootSearchManyGeneTrees", {"--root-search"}, threadsInput("0.1", 150)},
        {"Outgroup", {"-g", "2", "--outgroup", "k,l"}, exact},
        {"Annotations", {"--events", "ev.tsv", "--table", "t.tsv"}, exact},
        {"AnnotationsLossWeightInexactWeights",
         {"--events", "ev.tsv", "--reconciled", "rec.nhx", "--recphyloxml", "rec.xml", "--svg", "tree.svg",
          "--loss-cost", "0.3", "--dup-cost", "2"},
         inexact},
        {"Bootstrap", {"--events", "ev.tsv", "--bootstrap", "5", "-e", "2"}, exact},
        {"Starts", {"--starts", "3"}, exact},
        {"StartsRandomQueue", {"-g", "2", "-e", "3", "--starts", "4"}, inexact},
        {"DuplicationsOnly", {"--loss-cost", "0"}, exact},
        {"LossWeightInexactWeightsRerootAll", {"--loss-cost", "0.3", "-e", "2", "-r", "all"}, inexact},
        {"StartsLossWeight", {"--starts", "3", "--loss-cost", "0.3"}, exact},
    };
    TempDir dir;
    writeFile(dir / "c.txt", "a, b, c;\ng, h;\n");
    for (const LabelledRun& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(dir / "in.nwk", c.input);
        auto run = [&](const std::string& threads) {
            std::vector<std::string> args = c.args;
            for (const char* a : {"-i", "in.nwk", "--seed", "3", "-o", "out.txt", "-T"}) args.push_back(a);
            args.push_back(threads);
            RunResult r = runProgram(dir, args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("\nThreads: " + threads + "\n"), std::string::npos) << r.out;
            std::string files = readFile(dir / "out.txt");
            for (const char* extra : {"ev.tsv", "ev.tsv.nhx", "t.tsv", "rec.nhx", "rec.xml", "tree.svg"})
                if (fs::exists(dir / extra)) files += readFile(dir / extra);
            return std::pair{r, files};
        };
        const auto [one, oneFiles] = run("1");
        EXPECT_NE(one.out.find("Current best score"), std::string::npos) << one.out;
        for (const char* threads : {"2", "3", "8"}) {
            SCOPED_TRACE(threads);
            const auto [many, manyFiles] = run(threads);
            EXPECT_EQ(manyFiles, oneFiles);
            EXPECT_EQ(withoutThreadsAndTiming(many.out), withoutThreadsAndTiming(one.out));
            EXPECT_EQ(many.err, one.err);
        }
    }
}

// The examination of the input (species of the leaves, the name check,
// NHX tags, mappings, notices and faults) tells the same, and fails at the
// same tree, whatever the number of threads that parse the trees: the fault
// or finding in one of the later trees, the text around it read on workers.
TEST(Threads, InputExaminedAsOnOneThread) {
    // n trees over the species A..F, tree k written by f(k) where given.
    auto trees = [](int n, const std::function<std::string(int)>& f = {}) {
        std::string text;
        for (int k = 1; k <= n; ++k) {
            const std::string own = f ? f(k) : std::string();
            text += own.empty() ? "((A,B),(C,(D," + std::string(k % 2 ? "E" : "F") + ")));\n" : own;
        }
        return text;
    };
    auto at = [](int which, const std::string& text) {
        return [which, text](int k) { return k == which ? text : std::string(); };
    };
    const std::string nhx = trees(30, [](int k) {
        return "((a[&&NHX:S=A],b[&&NHX:S=B]),(c[&&NHX:S=C],d[&&NHX:S=" + std::string(k == 26 ? "A" : "D") + "]));\n";
    });
    // A tree that does not parse before the clash: the fault is told.
    const std::string faultThenClash = trees(40, [](int k) {
        if (k == 28) return std::string("((a[&&NHX:S=A],b[&&NHX:S=B]),(c[&&NHX:S=C]);\n");
        return "((a[&&NHX:S=A],b[&&NHX:S=B]),(c[&&NHX:S=C],d[&&NHX:S=" + std::string(k == 33 ? "A" : "D") + "]));\n";
    });
    const std::string nhxAgreeing = trees(30, [](int) { return std::string("((a[&&NHX:S=A],b[&&NHX:S=B]),c[&&NHX:S=C]);\n"); });
    std::string geneNames;
    for (int k = 0; k < 40; ++k) geneNames += "((hs" + std::to_string(k) + ",mm" + std::to_string(k) + "),dm);\n";
    const std::vector<LabelledRun> cases = {
        {"Plain", {}, trees(40)},
        {"ByteOrderMark", {}, "\xEF\xBB\xBF" + trees(40)},
        {"MarkByteFarIn", {}, trees(20) + "\xEF" + trees(20)},
        {"MarkFarIn", {}, trees(20) + "((A,B),(C,D));\xEF\xBB\xBF" + trees(20)},
        {"JoinedNames", {}, trees(40, [](int k) { return k == 3 || k == 33 ? "((Homo sapiens,B),(C,D));\n" : ""; })},
        {"MultifurcationsAndThreeAtTheTop", {}, trees(40, [](int k) { return k % 2 ? "(A,B,(C,D,E));\n" : ""; })},
        {"FaultFarIn", {}, trees(40, at(31, "((A,B),(C,D);\n"))},
        {"FaultAfterTheLastTree", {}, trees(40) + "(A,B"},
        {"NhxDisagreeing", {}, nhx},
        {"FaultBeforeAClash", {}, faultThenClash},
        {"NhxTags", {}, nhxAgreeing},
        {"GeneNames", {}, geneNames},
        {"MappingMissesAGene", {"-a", "m.txt"}, trees(30, at(27, "OG27: ((a1,b1),\n  (zz,c1));\n"))},
        {"FieldMissing", {"--delimiter", "_", "--field", "2"},
         trees(30, [](int k) { return k == 23 ? "((x_A,x_B),(x_C,D));\n" : "((x_A,x_B),(x_C,x_D));\n"; })},
        {"SpeciesTreeFirst", {"-g", "0"}, "((A,B),(C,(D,(E, F))));\n" + trees(40)},
    };
    TempDir dir;
    writeFile(dir / "m.txt", "a1 A\nb1 B\nc1 C\n");
    for (const LabelledRun& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(dir / "in.nwk", c.input);
        auto run = [&](const char* threads) {
            std::vector<std::string> args = c.args;
            for (const char* a : {"-i", "in.nwk", "--seed", "2", "-o", "out.txt", "-T", threads}) args.push_back(a);
            fs::remove(dir / "out.txt");
            RunResult r = runProgram(dir, args);
            r.out = withoutThreadsAndTiming(r.out) + (fs::exists(dir / "out.txt") ? readFile(dir / "out.txt") : "");
            return r;
        };
        const RunResult one = run("1");
        for (const char* threads : {"2", "3", "8"}) {
            SCOPED_TRACE(threads);
            const RunResult many = run(threads);
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.err, one.err);
            EXPECT_EQ(many.out, one.out);
        }
    }
}

// ---- MPI ranks ----------------------------------------------------------------------

// The program under mpirun in dir, one group of ranks per entry of `groups`
// (how many ranks, their arguments: mpirun's "A : B" form), standard output
// and error into files.  As root, as CI runs, mpirun needs to be told.  A
// job still running after two minutes is killed (status 124: a hang).
RunResult runUnderMpi(const TempDir& dir, const std::vector<std::pair<int, std::vector<std::string>>>& groups) {
    std::string command = "cd '" + dir.path().string() + "' && timeout -k 10 120 '" + std::string(GTPS_MPIEXEC) +
                          "' --allow-run-as-root --oversubscribe";
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) command += " :";
        command += " -np " + std::to_string(groups[g].first) + " '" GTPSEARCH_BIN "'";
        for (const std::string& a : groups[g].second) command += " '" + a + "'";
    }
    command += " > mpi.out 2> mpi.err < /dev/null";
    const int status = std::system(command.c_str());
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(dir / "mpi.out");
    r.err = readFile(dir / "mpi.err");
    return r;
}

// `ranks` ranks with the same arguments.
RunResult runUnderMpi(const TempDir& dir, int ranks, const std::vector<std::string>& args) {
    return runUnderMpi(dir, {{ranks, args}});
}

// mpirun -np 1 and -np 3 give the output of one process: the reports, the
// further outputs and the progress (but for the lines on threads and ranks),
// with the species tree given or built, each search, rooting mode, exact and
// inexact weights, and several starts and bootstrap replicates.
TEST(Ranks, OutputIsThatOfOneProcess) {
    if (std::string(GTPS_MPIEXEC).empty()) GTEST_SKIP() << "built without MPI (GTPSEARCH_MPI off): no mpirun runs";
    const std::string exact = threadsInput("2"), inexact = threadsInput("0.1");
    const std::vector<LabelledRun> cases = {
        {"LeafAdding", {}, exact},
        {"FastPartialInexactWeights", {"-f", "-e", "2"}, inexact},
        {"FullAllTreesRerootAll", {"-e", "3", "-t", "all", "-r", "all"}, exact},
        {"RandomRootSearch", {"-g", "2", "--root-search"}, exact},
        {"StartsAndBootstrap", {"--starts", "2", "--events", "ev.tsv", "--bootstrap", "3"}, exact},
    };
    const std::regex local("Threads: [0-9]+\n|MPI ranks: [0-9]+\n|Time taken for [a-z ]+: [^\n]*\n");
    TempDir dir;
    for (const LabelledRun& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(dir / "in.nwk", c.input);
        std::vector<std::string> args = c.args;
        for (const char* a : {"-i", "in.nwk", "--seed", "4", "-o", "out.txt"}) args.push_back(a);
        auto files = [&] {
            std::string all = readFile(dir / "out.txt");
            if (fs::exists(dir / "ev.tsv")) all += readFile(dir / "ev.tsv") + readFile(dir / "ev.tsv.nhx");
            return all;
        };
        std::vector<std::string> single = args;
        single.insert(single.end(), {"-T", "1"});
        const RunResult one = runProgram(dir, single);
        ASSERT_EQ(one.status, 0) << one.err;
        const std::string oneFiles = files();
        for (int ranks : {1, 3}) {
            SCOPED_TRACE("ranks " + std::to_string(ranks));
            std::vector<std::string> spread = args;
            spread.insert(spread.end(), {"-T", "2"});
            const RunResult many = runUnderMpi(dir, ranks, spread);
            ASSERT_EQ(many.status, 0) << many.err;
            EXPECT_EQ(files(), oneFiles);
            EXPECT_EQ(std::regex_replace(many.out, local, ""), std::regex_replace(one.out, local, ""));
            EXPECT_EQ(many.err, one.err);
            if (ranks > 1) {
                EXPECT_NE(many.out.find("\nMPI ranks: 3\n"), std::string::npos) << many.out;
            }
        }
    }
}

// An error every rank meets is written once, by rank 0, and ends the run
// with status 1 (no rank waits for the others).
TEST(Ranks, ErrorEndsEveryRank) {
    if (std::string(GTPS_MPIEXEC).empty()) GTEST_SKIP() << "built without MPI (GTPSEARCH_MPI off): no mpirun runs";
    TempDir dir;
    writeFile(dir / "in.nwk", "this is not a tree\n");
    const RunResult r = runUnderMpi(dir, 3, {"-g", "0", "-i", "in.nwk", "-o", "out.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(countOf(r.err, "ERROR: problem in the tree expression line 1 column 2 tthis\n"), 1u) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
}

// An error one rank meets alone ends the whole job with that rank's message
// and status 1, while the other ranks wait for it in a collective step (no
// hang): rank 0 alone cannot create the output file (the others write
// nothing), rank 1 alone cannot read the input (a file its node lacks), and
// rank 0 alone cannot write the report once the search is done (a full
// device: the others write theirs to nowhere).
TEST(Ranks, ErrorOfOneRankEndsTheJob) {
    if (std::string(GTPS_MPIEXEC).empty()) GTEST_SKIP() << "built without MPI (GTPSEARCH_MPI off): no mpirun runs";
    TempDir dir;
    writeFile(dir / "in.nwk", threadsInput("2"));
    const std::vector<std::string> good = {"-i", "in.nwk", "--seed", "1", "-T", "2", "-o", "out.txt"};
    std::vector<std::string> lacksInput = good;
    lacksInput[1] = "absent.nwk";
    struct Case {
        const char* label;
        std::vector<std::pair<int, std::vector<std::string>>> groups;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"FirstRankCannotWrite",
         {{3, {"-i", "in.nwk", "--seed", "1", "-o", "no-such-folder/out.txt"}}},
         "ERROR: Output file no-such-folder/out.txt not created: No such file or directory\n"},
        {"SecondRankCannotRead",
         {{1, good}, {1, lacksInput}},
         "ERROR: input file absent.nwk not found\n"},
        {"FirstRankCannotWriteAfterTheSearch",
         {{3, {"-i", "in.nwk", "--seed", "1", "-T", "2", "-o", "/dev/full"}}},
         "ERROR: cannot write output file /dev/full: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(dir / "out.txt");
        const RunResult r = runUnderMpi(dir, c.groups);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(countOf(r.err, c.message), 1u) << r.err;
        EXPECT_EQ(countOf(r.err, "ERROR: "), 1u) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.txt"));
    }
}

// Tasks in child processes: results handed over in task order whatever
// order the children finish in, captured output with them; a failed task
// ends the collection with its message after the tasks before it; a child
// that dies without its results is an error, not a hang.
TEST(TaskProcesses, ResultsInOrderAndErrorsOfTheFirstFailure) {
    struct Case {
        const char* label;
        int count, workers;
        int failAt;   // task that raises an error, -1 none
        int crashAt;  // task whose process dies, -1 none
        std::string error;
    };
    const std::vector<Case> cases = {
        {"MoreTasksThanWorkers", 7, 3, -1, -1, ""},
        {"OneWorker", 4, 1, -1, -1, ""},
        {"MoreWorkersThanTasks", 2, 5, -1, -1, ""},
        {"FailedTask", 6, 3, 4, -1, "task 4 failed"},
        {"FailedFirstTask", 3, 2, 0, -1, "task 0 failed"},
        {"DeadChild", 5, 2, -1, 3, "a worker process ended without the results of its tasks (exit status 9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<int> delivered;
        std::string error;
        try {
            TaskProcesses tasks(c.count, c.workers, true, [&](int k) {
                // Later tasks finish first.
                std::this_thread::sleep_for(std::chrono::milliseconds(10 * (c.count - k)));
                std::cout << "out " << k << "\n";
                std::cerr << "err " << k << "\n";
                if (k == c.failAt) fatalError("task " + std::to_string(k) + " failed");
                if (k == c.crashAt) ::_exit(9);
                return "result " + std::to_string(k);
            });
            tasks.collect([&](int k, TaskOutput& output) {
                EXPECT_EQ(output.result, "result " + std::to_string(k));
                EXPECT_EQ(output.out, "out " + std::to_string(k) + "\n");
                EXPECT_EQ(output.err, "err " + std::to_string(k) + "\n");
                delivered.push_back(k);
            });
        } catch (const FatalError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        const int stop = c.failAt >= 0 ? c.failAt : c.crashAt >= 0 ? -1 : c.count;
        if (stop >= 0) {
            std::vector<int> expected;
            for (int k = 0; k < stop; ++k) expected.push_back(k);
            EXPECT_EQ(delivered, expected);
        }
    }
}

// ---- the generator and heuristic numbers -----------------------------------------

struct NumberCase {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    std::string err;  // the whole of standard error
    std::vector<std::string> outHas;
    std::vector<std::string> outLacks;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.label; }

class Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, CheckedInTheirPhase) {
    const NumberCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "in.nwk", c.input);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-i", "in.nwk", "--seed", "5", "-o", "out.txt"});
    const RunResult r = runProgram(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    for (const std::string& piece : c.outHas) EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    for (const std::string& piece : c.outLacks)
        EXPECT_EQ(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    EXPECT_EQ(readFile(dir / "out.txt"), "");
}

const std::string kNotTrees = "this is not a tree\n";

INSTANTIATE_TEST_SUITE_P(Runs, Numbers,
                         ::testing::Values(
                             // The heuristic number is checked after phase 1, before the search reads.
                             NumberCase{
                                 "Heuristic4AfterRandomTree",
                                 {"-g", "2", "-e", "4"},
                                 kGenes,
                                 "WARNING: the random starting tree keeps no gene tree weights: the search counts "
                                 "every gene tree once\n"
                                 "ERROR: Unknown heuristic 4\n",
                                 {"Random seed: 5\nThreads: ", "\nBuilding random tree\n"},
                                 {"Using", "Input species tree"}},
                             NumberCase{"Heuristic4BeforeTheSearchReads",
                                        {"-g", "0", "-e", "4"},
                                        kNotTrees,
                                        "ERROR: Unknown heuristic 4\n",
                                        {"Random seed: 5\n"},
                                        {"Using"}},
                             NumberCase{"RandomTreeErrorBeforeHeuristic4",
                                        {"-g", "2", "-e", "4"},
                                        kNotTrees,
                                        "ERROR: problem in the tree expression line 1 column 2 tthis\n",
                                        {"Building random tree\n"},
                                        {}},
                             // The generator number is checked before any input is read.
                             NumberCase{"Generator3BeforeReading",
                                        {"-g", "3"},
                                        kNotTrees,
                                        "ERROR: Unknown heuristic 3\n",
                                        {"Random seed: 5\n"},
                                        {"Building", "Using"}},
                             NumberCase{"Generator3BeforeHeuristic",
                                        {"--generator", "3", "-e", "4"},
                                        kGenes,
                                        "ERROR: Unknown heuristic 3\n",
                                        {"Random seed: 5\n"},
                                        {"Building", "Using"}}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- the examples ----------------------------------------------------------------

TEST(Examples, RunFromTheGivenAndFromARandomTree) {
    struct Example {
        const char* file;
        const char* generator;
        std::size_t geneTrees;
    };
    for (const Example& e : {Example{"species_and_genetrees.newick", "0", 5}, Example{"genetrees.newick", "2", 8}}) {
        SCOPED_TRACE(e.file);
        TempDir dir;
        const std::string input = (fs::path(GTPS_SOURCE_DIR) / "examples" / e.file).string();
        const RunResult r = runProgram(dir, {"-g", e.generator, "-i", input, "-o", "out.txt", "--seed", "3", "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = readFile(dir / "out.txt");
        const std::vector<ReportText> reports = parseReports(out, false, true);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(out.find("[Size: 13 nodes 7 leaves]"), std::string::npos) << out;
        EXPECT_EQ(reports[0].geneHeaders.size(), e.geneTrees);
    }
}

// ---- constraint clades -----------------------------------------------------------

// Gene trees that pull a away from b; the marked clade (a,b) holds anyway.
TEST(EndToEndConstraints, MarkedCladeOfTheGivenTreeHolds) {
    const std::string genes = "((a,c),(b,d));\n((a,c),(b,d));\n((a,c),d);\n";
    TempDir dir;
    writeFile(dir / "free.nwk", "((a,b),(c,d));\n" + genes);
    writeFile(dir / "marked.nwk", "((a,b)[&CONSTRAINT],(c,d));\n" + genes);
    auto cladeAB = [](const std::string& tree) {
        return tree.find("(a,b)") != std::string::npos || tree.find("(b,a)") != std::string::npos;
    };
    for (const char* heuristic : {"1", "2", "3"}) {
        SCOPED_TRACE(heuristic);
        const RunResult free = runProgram(dir, {"-g", "0", "-e", heuristic, "-i", "free.nwk", "-o", "free.txt", "-q"});
        ASSERT_EQ(free.status, 0) << free.err;
        for (const ReportText& report : parseReports(readFile(dir / "free.txt"), false, true))
            EXPECT_FALSE(cladeAB(report.speciesTree)) << "the fixture keeps (a,b) anyway: " << report.speciesTree;
        const RunResult marked = runProgram(dir, {"-g", "0", "-e", heuristic, "-t", heuristic[0] == '3' ? "all" : "1",
                                                  "-i", "marked.nwk", "-o", "marked.txt", "-q"});
        ASSERT_EQ(marked.status, 0) << marked.err;
        const std::vector<ReportText> reports = parseReports(readFile(dir / "marked.txt"), false, true);
        ASSERT_FALSE(reports.empty());
        for (const ReportText& report : reports) EXPECT_TRUE(cladeAB(report.speciesTree)) << report.speciesTree;
    }
}

// ---- the user interrupt ----------------------------------------------------------

// A generated input on which a search runs for many seconds, shared by the
// interrupt tests.
class Interrupt : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<TempDir>();
        const std::string script = (fs::path(GTPS_SOURCE_DIR) / "bench" / "gen_input.py").string();
        const std::string command = "python3 '" + script + "' --species 60 --trees 300 --seed 1 --quiet --out '" +
                                    (*dir / "big.nwk").string() + "'";
        generated = std::system(command.c_str()) == 0 && fs::file_size(*dir / "big.nwk") > 0;
    }
    static void TearDownTestSuite() {
        dir.reset();
    }
    void SetUp() override { ASSERT_TRUE(generated) << "bench/gen_input.py failed"; }

    // Starts a search on the generated input and waits until it is scanning.
    static pid_t startSearch(const TempDir& run, const std::string& heuristic, const std::string& threads = "1") {
        const pid_t pid = startProgram(run, {"-g", "2", "-e", heuristic, "-i", (*dir / "big.nwk").string(), "-o",
                                             "out.txt", "--seed", "1", "-T", threads});
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (readFile(run / "stdout").find("Current best score") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return pid;
    }

    static std::unique_ptr<TempDir> dir;
    static bool generated;
};

std::unique_ptr<TempDir> Interrupt::dir;
bool Interrupt::generated = false;

// One interrupt: the cycle is finished, the results are written, status 0;
// with one thread and with the cycle spread over several.
TEST_F(Interrupt, OnceFinishesTheCycleAndWritesTheResults) {
    for (const char* heuristic : {"1", "2", "3"}) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(heuristic) + " with threads " + threads);
            TempDir run;
            // Sent as soon as the first cycle is under way: the whole cycle is
            // still to come, so the run cannot end before the interrupt arrives.
            const pid_t pid = startSearch(run, heuristic, threads);
            const auto sent = std::chrono::steady_clock::now();
            ASSERT_EQ(kill(pid, SIGINT), 0);
            const RunResult r = finishProgram(run, pid);
            EXPECT_LT(std::chrono::steady_clock::now() - sent, 30s) << "the search went on";
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("\nUser interrupt... stop after next cycle\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Found species tree:\n"), std::string::npos);
            const std::vector<ReportText> reports = parseReports(readFile(run / "out.txt"), false, true);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(countOf(reports[0].speciesTree, ","), 59u);
        }
    }
}

// Two interrupts end the run at once with status 1: an existing output stays
// as it was and no temporary file is left.  The program waits on an input
// that never ends, so both interrupts surely arrive while it runs.
TEST_F(Interrupt, TwiceEndsAtOnce) {
    TempDir run;
    writeFile(run / "out.txt", "old results\n");
    ASSERT_EQ(mkfifo((run / "in.fifo").c_str(), 0600), 0);
    ProgramIo io;
    io.stdinPath = (run / "in.fifo").string();
    const pid_t pid = startProgram(run, {"-g", "2", "-o", "out.txt"}, io);
    const auto waitFor = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (readFile(run / "stdout").find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    };
    waitForTemporaryOutput(run);
    ASSERT_EQ(kill(pid, SIGINT), 0);
    waitFor("stop after next cycle");
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const RunResult r = finishProgram(run, pid, 30s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\nUser interrupt... stop immediately, bye!\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Found species tree:"), std::string::npos);
    EXPECT_EQ(readFile(run / "out.txt"), "old results\n");
    for (const auto& entry : fs::directory_iterator(run.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// ---- the random starting tree, in-process ------------------------------------------

std::string randomTreeFor(const std::string& genes, unsigned seed) {
    buildtree::BuildTreeSet set;
    TextInput in(genes);
    set.readTrees(in.input);
    std::srand(seed);
    set.createRandomTree();
    return newickOf(set.speciesTree);
}

// The joins as described: two uniformly drawn pool entries per internal node,
// the first drawn becoming child 0, the new subtree appended to the pool.
std::string referenceRandomTree(std::vector<std::string> pool, unsigned seed) {
    std::srand(seed);
    while (pool.size() > 1) {
        std::string joined = "(";
        for (int i = 0; i < 2; ++i) {
            const auto k =
                static_cast<std::size_t>(std::rand() * 4.656612873077393e-10 * static_cast<double>(pool.size()));
            joined += (i == 0 ? "" : ",") + pool[k];
            pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(k));
        }
        pool.push_back(joined + ")");
    }
    return pool.front();
}

TEST(RandomStartingTree, JoinsDrawnSubtreesOverTheSortedSpecies) {
    // Species d occurs only in an unrooted tree, c twice.
    const std::string genes = "((c,a),(b,c));\n[&U]((a,d),b);\n((e,b),a);\n";
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        const std::string tree = randomTreeFor(genes, seed);
        EXPECT_EQ(tree, referenceRandomTree({"a", "b", "c", "d", "e"}, seed));
        EXPECT_EQ(tree, randomTreeFor(genes, seed)) << "the same seed gives the same tree";
    }
}

TEST(RandomStartingTree, DrawsTwicePerJoin) {
    for (const auto& [genes, joins] : std::vector<std::pair<std::string, int>>{
             {"(a,a);\n", 0}, {"(a,b);\n", 1}, {"((a,b),(c,d));\n((e,f),g);\n", 6}}) {
        SCOPED_TRACE(genes);
        std::srand(77);
        std::vector<int> sequence;
        for (int i = 0; i <= 2 * joins; ++i) sequence.push_back(std::rand());
        randomTreeFor(genes, 77);
        EXPECT_EQ(std::rand(), sequence[2 * joins]);
    }
}

// A single species: the tree is the leaf itself, written so that the search
// can read it back.
TEST(RandomStartingTree, OneSpeciesGivesTheLeafItself) {
    buildtree::BuildTreeSet set;
    TextInput in("(a,a);\n[&U]((a,a),a);\n");
    set.readTrees(in.input);
    set.createRandomTree();
    ASSERT_NE(set.speciesTree.root, nullptr);
    EXPECT_EQ(set.speciesTree.nodes.size(), 1u);
    EXPECT_EQ(set.speciesTree.leaves.size(), 1u);
    EXPECT_TRUE(set.speciesTree.root->isLeaf());
    EXPECT_EQ(newickOf(set.speciesTree), "a");
    std::ostringstream text;
    writeRandomStartingTree(set, text);
    EXPECT_EQ(text.str(), "(a);\n(a,a);\n[&U] ((a,a),a);\n");
}

TEST(RandomStartingTree, BothChildOrdersOfTwoSpeciesOccur) {
    std::set<std::string> trees;
    for (unsigned seed = 1; seed <= 40; ++seed) trees.insert(randomTreeFor("(a,b);\n", seed));
    EXPECT_EQ(trees, (std::set<std::string>{"(a,b)", "(b,a)"}));
}

// The search input written for a random start: the species tree, then the
// gene trees in input order, "[&U] " in front of the unrooted ones and no
// weights; the search reads it with every weight 1.
TEST(RandomStartingTree, SearchInputDropsWeightsAndMarksUnrooted) {
    buildtree::BuildTreeSet set;
    TextInput in("[&WEIGHT=2]((a,b),c);\n[&U][&WEIGHT=0.5]((a,c),(b,d));\n[&R][&WEIGHT=3]((d,b),a);\n");
    set.readTrees(in.input);
    std::srand(8);
    set.createRandomTree();
    std::ostringstream text;
    writeRandomStartingTree(set, text);
    EXPECT_EQ(text.str(), newickOf(set.speciesTree) + ";\n((a,b),c);\n[&U] ((a,c),(b,d));\n((d,b),a);\n");

    quiet = true;
    gtpspr::SimpleHeuristicRandom search;
    readSet(search, text.str());
    ASSERT_EQ(search.rootedGeneTrees.size(), 2u);
    ASSERT_EQ(search.unrootedGeneTrees.size(), 1u);
    EXPECT_EQ(search.rootedGeneTrees[0]->weight, 1.0);
    EXPECT_EQ(search.rootedGeneTrees[1]->weight, 1.0);
    EXPECT_EQ(search.unrootedGeneTrees[0]->weight, 1.0);
    EXPECT_EQ(newickOf(*search.unrootedGeneTrees[0]), "((a,c),(b,d))");
    EXPECT_EQ(search.speciesTree->leaves.size(), 4u);
}

// ---- events, support and reconciled trees of the reported trees ------------

// Several reported trees: per tree, the table's event columns sum to the
// report's totals (weighted ones to the weighted sum of the gene trees'
// costs), one annotated tree per report with the same topology, support on
// its internal branches; reconciled trees of the first report, one per gene
// tree, with as many D=Y as the report counts.
TEST(AnnotatedOutputs, EventsSumToTheReportsAndReconciledTreesFollowIt) {
    TempDir dir;
    writeFile(dir / "in.nwk", kSpeciesAndGenes);
    const RunResult r = runProgram(dir, {"-g", "0", "-e", "3", "-t", "all", "-i", "in.nwk", "-o", "out.txt", "-q",
                                         "--events", "ev.tsv", "--reconciled", "rec.nhx"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = readFile(dir / "out.txt");
    const std::vector<ReportText> reports = parseReports(out, false, true);
    ASSERT_GE(reports.size(), 2u);

    const auto rows = tableRows(readFile(dir / "ev.tsv"));
    ASSERT_FALSE(rows.empty());
    const std::vector<std::string> header = {"tree", "node", "clade", "duplications", "losses",
                                             "weighted_duplications", "weighted_losses", "cost_increase_alt1",
                                             "cost_increase_alt2", "q1", "q2", "q3", "voters"};
    EXPECT_EQ(rows[0], header);
    // Gene tree weights in the report's order (rooted ones, then unrooted).
    const std::vector<double> weights = {1, 2, 1, 1, 1};
    const std::regex geneCost(R"(\[Gene duplications \+ Losses: (\d+) \+ (\d+) = \d+\])");
    std::vector<std::pair<double, double>> weighted;  // per report
    for (std::size_t at = out.find("[Species tree "); at != std::string::npos;) {
        const std::size_t next = out.find("[Species tree ", at + 1);
        const std::string chunk = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        std::pair<double, double> sum{0, 0};
        std::size_t k = 0;
        for (std::sregex_iterator it(chunk.begin(), chunk.end(), geneCost), stop; it != stop; ++it, ++k) {
            sum.first += weights.at(k) * std::stod((*it)[1]);
            sum.second += weights.at(k) * std::stod((*it)[2]);
        }
        weighted.push_back(sum);
        at = next;
    }
    ASSERT_EQ(weighted.size(), reports.size());
    std::vector<double> d(reports.size()), l(reports.size()), wd(reports.size()), wl(reports.size());
    std::vector<int> nodes(reports.size()), withSupport(reports.size());
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), header.size()) << i;
        const std::size_t t = std::stoul(rows[i][0]) - 1;
        ASSERT_LT(t, reports.size());
        d[t] += std::stod(rows[i][3]);
        l[t] += std::stod(rows[i][4]);
        wd[t] += std::stod(rows[i][5]);
        wl[t] += std::stod(rows[i][6]);
        ++nodes[t];
        if (rows[i][9] != "NA") ++withSupport[t];
    }
    for (std::size_t t = 0; t < reports.size(); ++t) {
        SCOPED_TRACE(t + 1);
        EXPECT_EQ(d[t], reports[t].duplications);
        EXPECT_EQ(l[t], reports[t].losses);
        EXPECT_DOUBLE_EQ(wd[t], weighted[t].first);
        EXPECT_DOUBLE_EQ(wl[t], weighted[t].second);
        EXPECT_EQ(nodes[t], 9);        // five species
        EXPECT_EQ(withSupport[t], 3);  // internal nodes but the root
    }

    // The annotated trees without their annotations and support labels are
    // the reported trees.
    std::istringstream trees(readFile(dir / "ev.tsv.nhx"));
    std::string line;
    for (std::size_t t = 0; t < reports.size(); ++t) {
        ASSERT_TRUE(std::getline(trees, line));
        std::string plain = std::regex_replace(line, std::regex(R"(\)[0-9.]+\[)"), ")[");
        plain = std::regex_replace(plain, std::regex(R"(\[&&NHX:[^\]]*\])"), "");
        EXPECT_EQ(plain, reports[t].speciesTree + ";");
        EXPECT_EQ(countOf(line, "[&&NHX:ND="), 9u);
        EXPECT_EQ(countOf(line, ":Q1="), 3u);
    }
    EXPECT_FALSE(std::getline(trees, line));

    // Reconciled trees: the report's gene trees of the first report, in input
    // order (rooted 1, 2, unrooted 1, rooted 3, unrooted 2).
    std::vector<std::string> genes;
    const std::string first = out.substr(0, out.find("[Species tree 2]"));
    std::istringstream reportLines(first.substr(first.find("[Gene trees]")));
    while (std::getline(reportLines, line))
        if (!line.empty() && line[0] == '(') genes.push_back(line);
    ASSERT_EQ(genes.size(), 5u);
    const std::vector<std::string> inInputOrder = {genes[0], genes[1], genes[3], genes[2], genes[4]};
    std::istringstream rec(readFile(dir / "rec.nhx"));
    for (const std::string& g : inInputOrder) {
        ASSERT_TRUE(std::getline(rec, line));
        EXPECT_EQ(std::regex_replace(line, std::regex(R"(\[&&NHX:[^\]]*\])"), ""), g);
    }
    EXPECT_FALSE(std::getline(rec, line));
}

// --support none: the table has no support columns and the trees no labels;
// the event columns are the same.
TEST(AnnotatedOutputs, SupportNoneSkipsTheSupport) {
    TempDir dir;
    writeFile(dir / "in.nwk", kBinarySpeciesAndGenes);
    const std::vector<std::string> args = {"-g", "0", "-i", "in.nwk", "-o", "out.txt", "-q", "--seed", "3"};
    std::vector<std::string> with = args, without = args;
    with.insert(with.end(), {"--events", "with.tsv"});
    without.insert(without.end(), {"--events", "without.tsv", "--support", "none"});
    ASSERT_EQ(runProgram(dir, with).status, 0);
    ASSERT_EQ(runProgram(dir, without).status, 0);
    const auto a = tableRows(readFile(dir / "with.tsv"));
    const auto b = tableRows(readFile(dir / "without.tsv"));
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(b[i].size(), 7u);
        EXPECT_EQ(std::vector<std::string>(a[i].begin(), a[i].begin() + 7), b[i]);
    }
    const std::string tree = readFile(dir / "without.tsv.nhx");
    EXPECT_EQ(countOf(tree, ":Q1="), 0u);
    EXPECT_EQ(countOf(tree, ")["), 4u);  // no label between an internal node and its annotation
}

// Family names written in front of the gene trees reach every phase: the
// random start writes them back, the search keeps them with their trees, and a
// run with them gives the same output as without them.
TEST(FamilyNames, KeptWithTheirTreesThroughThePipeline) {
    buildtree::BuildTreeSet set;
    TextInput in("OG1: ((a,b),c);\n[&U] 'fam 2': ((a,c),(b,d));\n((d,b),a);\n");
    set.readTrees(in.input);
    ASSERT_EQ(set.geneTrees.size(), 3u);
    EXPECT_EQ(set.geneTrees[0]->familyName, "OG1");
    EXPECT_EQ(set.geneTrees[1]->familyName, "fam 2");
    EXPECT_EQ(set.geneTrees[2]->familyName, "");
    std::srand(8);
    set.createRandomTree();
    std::ostringstream text;
    writeRandomStartingTree(set, text);
    EXPECT_EQ(text.str(),
              newickOf(set.speciesTree) + ";\nOG1: ((a,b),c);\n[&U] 'fam 2': ((a,c),(b,d));\n((d,b),a);\n");

    quiet = true;
    gtpspr::SimpleHeuristicRandom search;
    readSet(search, text.str());
    ASSERT_EQ(search.rootedGeneTrees.size(), 2u);
    ASSERT_EQ(search.unrootedGeneTrees.size(), 1u);
    EXPECT_EQ(search.rootedGeneTrees[0]->familyName, "OG1");
    EXPECT_EQ(search.rootedGeneTrees[1]->familyName, "");
    EXPECT_EQ(search.unrootedGeneTrees[0]->familyName, "fam 2");

    TempDir dir;
    std::string named;
    std::istringstream lines(kGenes);
    int k = 0;
    for (std::string line; std::getline(lines, line);) {
        // In front of the tree, behind its markers.
        const std::size_t tree = line.find('(');
        named += line.substr(0, tree) + "OG" + std::to_string(k++) + ": " + line.substr(tree) + "\n";
    }
    writeFile(dir / "plain.nwk", kGenes);
    writeFile(dir / "named.nwk", named);
    writeFile(dir / "plain0.nwk", kSpeciesAndGenes);
    writeFile(dir / "named0.nwk", "((a,b),(c,(d,e)));\n" + named);
    for (const char* generator : {"0", "1", "2"}) {
        const bool given = std::string(generator) == "0";
        const RunResult plain =
            runProgram(dir, {"-g", generator, "-i", given ? "plain0.nwk" : "plain.nwk", "--seed", "3", "-q"});
        const RunResult withNames =
            runProgram(dir, {"-g", generator, "-i", given ? "named0.nwk" : "named.nwk", "--seed", "3", "-q"});
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(withNames.status, 0) << withNames.err;
        EXPECT_EQ(withNames.out, plain.out) << "generator " << generator;
    }
}

// A single species: every output is written (a one-leaf tree as "(a)" so
// that it reads back), and the bootstrap replicates come through too.
TEST(AnnotatedOutputs, SingleSpeciesEveryOutput) {
    TempDir dir;
    writeFile(dir / "in.nwk", "(a);\n(a,a);\n(a);\n");
    const RunResult r = runProgram(dir, {"-g", "0", "-i", "in.nwk", "-o", "out.txt", "-q", "--events", "e.tsv", "--svg",
                                         "t.svg", "--reconciled", "r.nhx", "--recphyloxml", "r.xml", "--bootstrap", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "e.tsv.nhx"), "(a[&&NHX:ND=1:D=1:L=0:WD=1:WL=0]);\n");
    EXPECT_EQ(readFile(dir / "r.nhx"), "(a[&&NHX:S=a],a[&&NHX:S=a])[&&NHX:S=a:D=Y];\n(a[&&NHX:S=a]);\n");
    EXPECT_NE(readFile(dir / "t.svg").find(">a</text>"), std::string::npos);
    EXPECT_NE(readFile(dir / "r.xml").find("<leaf speciesLocation=\"a\" geneName=\"a\"/>"), std::string::npos);
}

// ---- bootstrap ------------------------------------------------------------

// Clade frequencies by hand: of (((a,b),c),d) over five replicate trees, (a,b)
// is in all; (a,b,c) in the first two and, restricted to its species, in the
// replicates without d (where it is the whole tree) and with a alone, not in
// ((a,b),(c,d)).
TEST(Bootstrap, CladeFrequenciesOfTheReplicates) {
    Bootstrap b({}, "");
    b.trees = {{0, "(((a,b),c),d);"}, {1, "(((b,a),c),d);"}, {2, "((a,b),(c,d));"}, {3, "((a,b),c);"}};
    // A replicate left with one species writes its tree as "(a)".
    b.trees[4] = "(a);";
    genedupreport::Report r;
    readSet(r, "(((a,b),c),d);\n(((a,b),c),d);\n");
    std::ostringstream out;
    r.createReportInComment(out, true, 1, false, true, genedupreport::newick);
    genedupreport::Annotation a(r);
    const std::vector<double> f = b.frequencies(a);
    std::map<std::string, double> byClade;
    for (genedupreport::SpeciesNode* x : a.preorder) byClade[a.clade(x)] = f[x->idx];
    EXPECT_EQ(byClade["a,b"], 1.0);    // restricted to a alone in the last replicate: a leaf, a clade
    EXPECT_EQ(byClade["a,b,c"], 0.8);  // in all but ((a,b),(c,d))
    EXPECT_EQ(byClade["a,b,c,d"], 0.0);  // the root and the leaves carry none
    EXPECT_EQ(byClade["a"], 0.0);
}

// Each replicate depends on the seed and its own number only: the replicates
// run in one go or split in two parts, in either order, find the same trees;
// another seed draws other samples.
TEST(Bootstrap, ReplicatesDependOnlyOnSeedAndNumber) {
    const std::vector<std::string> genes = {"((a,b),(c,d));", "[&U]((a,c),(b,d));", "[&WEIGHT=2](((a,b),c),d);",
                                            "((a,d),(b,c));", "[&U]((a,a),(b,(c,d)));", "((b,c),a);"};
    const bool wasQuiet = quiet;
    quiet = false;  // the replicates run quietly and put it back
    Settings settings;
    settings.seed = 11;
    Bootstrap whole(genes, "((a,b),(c,d));");
    whole.run(settings, 0, 12);
    Bootstrap split(genes, "((a,b),(c,d));");
    split.run(settings, 5, 7);
    split.run(settings, 0, 5);
    EXPECT_EQ(whole.trees, split.trees);
    ASSERT_EQ(whole.trees.size(), 12u);
    settings.seed = 12;
    Bootstrap other(genes, "((a,b),(c,d));");
    other.run(settings, 0, 12);
    EXPECT_NE(other.trees, whole.trees);
    EXPECT_FALSE(quiet);
    EXPECT_FALSE(warningsMuted);
    quiet = wasQuiet;
}

// Whole runs: the same seed gives the same bootstrap column; it is a second
// set of labels (NHX B=) beside the NNI support.
TEST(Bootstrap, SameSeedSameSupportInTheOutputs) {
    TempDir dir;
    writeFile(dir / "in.nwk", kSpeciesAndGenes);
    std::vector<std::string> tables;
    for (const char* name : {"one.tsv", "two.tsv"}) {
        const RunResult r = runProgram(dir, {"-g", "0", "-i", "in.nwk", "-o", "out.txt", "-q", "--seed", "9",
                                             "--bootstrap", "15", "--events", name});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        tables.push_back(readFile(dir / name));
    }
    EXPECT_EQ(tables[0], tables[1]);
    const auto rows = tableRows(tables[0]);
    ASSERT_EQ(rows[0].back(), "bootstrap");
    int internal = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].back() == "NA") continue;
        ++internal;
        const double f = std::stod(rows[i].back());
        EXPECT_GE(f, 0.0);
        EXPECT_LE(f, 1.0);
    }
    EXPECT_EQ(internal, 3);
    EXPECT_EQ(countOf(readFile(dir / "one.tsv.nhx"), ":B="), 3u);
}

// ---- gene names, species mappings and rooting of the users' files ----------

#ifndef GTPS_DATA_DIR
#error "GTPS_DATA_DIR must name the folder of the real gene-tree sets"
#endif

// The lines of a report that the species of the leaves decide: every comment
// line (sizes and costs) and the species tree.  The gene trees' own lines
// carry the labels as written.
std::string costLines(const std::string& out) {
    std::istringstream lines(out);
    std::string skeleton, line;
    bool speciesTreeNext = false;
    while (std::getline(lines, line)) {
        if (line.rfind('[', 0) == 0 || speciesTreeNext) skeleton += line + "\n";
        speciesTreeNext = line.rfind("[Reconciliation cost", 0) == 0;
    }
    return skeleton;
}

// Gene trees over species A, B, C, D (and the species tree for -g 0): the
// runs of the table must give the reports these give, leaf labels aside.
const std::string kSpeciesGiven = "((A,B),(C,D));\n";
const std::string kSpeciesGenes = "((A,B),C);\n[&U](A,(B,D),C);\n((A,A),(D,C));\n";

struct NamingCase {
    const char* label;
    std::string genes;                          // the same trees as kSpeciesGenes, other labels
    std::vector<std::string> args;              // files below are written into the run's folder
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> labelsInReport;    // the labels the report keeps
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.label; }

class Naming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(Naming, EveryLeafGetsItsSpeciesAndKeepsItsLabel) {
    const NamingCase& c = GetParam();
    TempDir dir;
    for (const auto& [name, text] : c.files) writeFile(dir / name, text);
    writeFile(dir / "plain.nwk", kSpeciesGiven + kSpeciesGenes);
    writeFile(dir / "named.nwk", kSpeciesGiven + c.genes);
    const RunResult plain = runProgram(dir, {"-g", "0", "-i", "plain.nwk", "--seed", "2", "-q"});
    std::vector<std::string> args{"-g", "0", "-i", "named.nwk", "--seed", "2", "-q", "--reconciled", "rec.nhx"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult named = runProgram(dir, args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(costLines(named.out), costLines(plain.out)) << named.out;
    // The report and the reconciled trees keep the labels as written.
    const std::string reconciled = readFile(dir / "rec.nhx");
    for (const std::string& l : c.labelsInReport) {
        EXPECT_NE(named.out.find(l), std::string::npos) << l << named.out;
        EXPECT_NE(reconciled.find(l + "[&&NHX:S="), std::string::npos) << l << reconciled;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Naming,
    ::testing::Values(
        NamingCase{"MapFileGeneSpecies",
                   "((a1,b1),c1);\n[&U](a2,(b2,d1),c2);\n((a3,a4),(d2,c3));\n",
                   {"-a", "map.txt"},
                   {{"map.txt",
                     "# gene species\na1 A\na2\tA\na3 A\na4  A\nb1 B\nb2 B\n\nc1 C\nc2 C\nc3 C\nd1 D\nd2 D\r\n"
                     "unused X\n"}},
                   {"a1", "b2", "d2"}},
        NamingCase{"MapFileSpeciesLists",
                   "((a1,b1),c1);\n[&U](a2,(b2,d1),c2);\n((a3,a4),(d2,c3));\n",
                   {"--map", "map.link"},
                   {{"map.link", "A:a1;a2;a3;a4\nB:b1,b2\nC: c1; c2; c3\nD:d1;d2\n"}},
                   {"a4", "c3"}},
        // The longest listed name wins (A_x is listed too, and no leaf has it).
        NamingCase{"SpeciesListPrefix",
                   "((A_1,B|2),C.3);\n[&U](A-4,(B@5,D_6),C);\n((A_x,A_7),(D,C_x_9));\n",
                   {"--species", "species.txt"},
                   {{"species.txt", "A\nB\nC\nD\nA_y\n"}},
                   {"B|2", "C_x_9", "A_x"}},
        NamingCase{"OrthoFinderSpeciesIds",
                   "OG0: ((A_g1,B_g2),C_g3);\n[&U]OG1: (A_g4,(B_g5,D_g6),C_g7);\nOG2: ((A_g8,A_g9),(D_g0,C_ga));\n",
                   {"--species", "SpeciesIDs.txt"},
                   {{"SpeciesIDs.txt", "0: A.fa\n1: B.faa\n2: C.fasta\n3: D.fa\n"}},
                   {"A_g1", "C_ga"}},
        NamingCase{"SpeciesListAtEnd",
                   "((g1_A,g2|B),g3.C);\n[&U](g4_A,(B,g6@D),g7-C);\n((g_8_A,9_A),(g_D,C));\n",
                   {"--species", "species.txt", "--species-at", "end"},
                   {{"species.txt", "A\nB\nC\nD\n"}},
                   {"g2|B", "g_8_A"}},
        NamingCase{"DelimiterFirstField",
                   "((A@1,B@2),C@3);\n[&U](A@4,(B@5,D@6),C@7);\n((A@8,A@9),(D@0,C));\n",
                   {"--delimiter", "@"},
                   {},
                   {"A@1", "D@0"}},
        NamingCase{"DelimiterLastField",
                   "((g_1_A,g_2_B),g_3_C);\n[&U](g4_A,(g5_B,g6_D),g7_C);\n((x_A,y_A),(z_D,C));\n",
                   {"--delimiter", "_", "--field=-1"},
                   {},
                   {"g_1_A", "z_D"}},
        NamingCase{"NhxSpeciesTags",
                   "((a1[&&NHX:S=A],b1:0.1[&&NHX:D=N:S=B]),c1[&&NHX:S=C]);\n"
                   "[&U](a2[&&NHX:S=A],(b2[&&NHX:S=B],[&&NHX:S=D]),c2[&&NHX:S=C]);\n"
                   "((a3[&&NHX:S=A],a4[&&NHX:S=A]),(d2[&&NHX:S=D],C));\n",
                   {},
                   {},
                   {"a1", "b1", "d2"}},
        NamingCase{"NhxOtherTag",
                   "((a1[&&NHX:T=A:S=x],b1[&&NHX:T=B]),c1[&&NHX:T=C]);\n"
                   "[&U](a2[&&NHX:T=A],(b2[&&NHX:T=B],d1[&&NHX:T=D]),c2[&&NHX:T=C]);\n"
                   "((a3[&&NHX:T=A],a4[&&NHX:T=A]),(d2[&&NHX:T=D],c3[&&NHX:T=C]));\n",
                   {"--nhx-tag", "T"},
                   {},
                   {"a1", "c3"}}),
    [](const auto& info) { return std::string(info.param.label); });

// The mapping holds in every phase: each generator (and a constraints file
// naming species) gives the run the species-labelled trees give.
TEST(NamingPhases, EveryGeneratorAndConstraintsUseTheSpecies) {
    TempDir dir;
    writeFile(dir / "plain.nwk", kGenes);
    std::string named = kGenes;
    for (const char* species : {"a", "b", "c", "d", "e"})
        for (std::size_t at = 0; (at = named.find(species, at)) != std::string::npos; at += 4)
            named.replace(at, 1, std::string("g_") + species + "_" + std::to_string(at % 10));
    writeFile(dir / "named.nwk", named);
    writeFile(dir / "constraints.txt", "a, b;\n");
    const std::vector<std::vector<std::string>> runs = {
        {"-g", "1"}, {"-g", "1", "-f"}, {"-g", "2"}, {"-g", "1", "--constraints", "constraints.txt"}};
    for (const auto& run : runs) {
        std::vector<std::string> args = run;
        args.insert(args.end(), {"--seed", "6", "-q", "-i"});
        std::vector<std::string> plainArgs = args, namedArgs = args;
        plainArgs.push_back("plain.nwk");
        namedArgs.insert(namedArgs.end(), {"named.nwk", "--delimiter", "_", "--field", "2"});
        const RunResult plain = runProgram(dir, plainArgs);
        const RunResult withNames = runProgram(dir, namedArgs);
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(withNames.status, 0) << withNames.err;
        const std::string label = testing::PrintToString(run);
        EXPECT_EQ(costLines(withNames.out), costLines(plain.out)) << label << withNames.out;
        EXPECT_NE(withNames.out.find("g_a_"), std::string::npos) << label;
    }
}

struct NamingError {
    const char* label;
    std::string input;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;  // the whole of standard error
};

void PrintTo(const NamingError& c, std::ostream* os) { *os << c.label; }

class NamingErrors : public ::testing::TestWithParam<NamingError> {};

TEST_P(NamingErrors, StopWithTheirMessage) {
    const NamingError& c = GetParam();
    TempDir dir;
    for (const auto& [name, text] : c.files) writeFile(dir / name, text);
    writeFile(dir / "in.nwk", c.input);
    std::vector<std::string> args{"-g", "2", "-i", "in.nwk", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runProgram(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
}

// Twenty gene trees whose leaves are all distinct genes.
std::string geneNamedTrees() {
    std::string text;
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        text += "((hs" + n + ",mm" + n + "),(dm" + n + ",ce" + n + "));\n";
    }
    return text;
}

// A mapping file of n genes g0, g1, ... of species A, then the given lines.
std::string manyGenesMap(int n, const std::string& then) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "g" + std::to_string(i) + " A\n";
    return text + then;
}

INSTANTIATE_TEST_SUITE_P(
    Files, NamingErrors,
    ::testing::Values(
        NamingError{"LeafInNoLineOfTheMap", "((a1,b1),c1);\nOG2: (a1,\n  zz);\n", {"-a", "m.txt"},
                    {{"m.txt", "a1 A\nb1 B\nc1 C\n"}},
                    "leaf \"zz\" of gene tree 2 (OG2) at line 3 column 3 is in no line of the mapping file m.txt"},
        NamingError{"GeneMappedTwice", "(a1,b1);\n", {"-a", "m.txt"}, {{"m.txt", "a1 A\nb1 B\na1 B\n"}},
                    "gene \"a1\" is mapped to species \"A\" and, at line 3 of m.txt, to \"B\""},
        NamingError{"GeneTwiceInLists", "(a1,b1);\n", {"-a", "m.txt"}, {{"m.txt", "A:a1;b1\nB:b1\n"}},
                    "gene \"b1\" is mapped to species \"A\" and, at line 2 of m.txt, to \"B\""},
        // Genes are entered in batches: a clash far into the file is found
        // at its line, and before a fault of a later line.
        NamingError{"GeneMappedTwiceFarIntoTheFile", "(g1,g2);\n", {"-a", "m.txt"},
                    {{"m.txt", manyGenesMap(1000, "g5 B\n")}},
                    "gene \"g5\" is mapped to species \"A\" and, at line 1001 of m.txt, to \"B\""},
        NamingError{"GeneMappedTwiceBeforeAFaultyLine", "(g1,g2);\n", {"-a", "m.txt"},
                    {{"m.txt", manyGenesMap(300, "g299 B\ng300 B extra\n")}},
                    "gene \"g299\" is mapped to species \"A\" and, at line 301 of m.txt, to \"B\""},
        NamingError{"MapLineWithThreeWords", "(a1,b1);\n", {"-a", "m.txt"}, {{"m.txt", "a1 A\nb1 B extra\n"}},
                    "expected \"gene species\" at line 2 of m.txt"},
        NamingError{"MapListLineWithoutColon", "(a1,b1);\n", {"-a", "m.txt"}, {{"m.txt", "A:a1\nb1;b2\n"}},
                    "expected \"species:gene1;gene2;...\" at line 2 of m.txt"},
        NamingError{"EmptyMap", "(a1,b1);\n", {"-a", "m.txt"}, {{"m.txt", "# nothing\n\n"}},
                    "the mapping file m.txt maps no gene"},
        NamingError{"MapNotFound", "(a1,b1);\n", {"-a", "none.txt"}, {}, "mapping file none.txt not found"},
        NamingError{"NoListedSpecies", "(A_1,\n Q_2);\n", {"--species", "s.txt"}, {{"s.txt", "A\nB\n"}},
                    "leaf \"Q_2\" of gene tree 1 at line 2 column 2 starts with no species of the list s.txt"},
        NamingError{"NoSeparatorAfterTheName", "(A_1,AB);\n", {"--species", "s.txt"}, {{"s.txt", "A\n"}},
                    "leaf \"AB\" of gene tree 1 at line 1 column 6 starts with no species of the list s.txt"},
        NamingError{"NoSpeciesAtTheEnd", "(1_A,2_Q);\n", {"--species", "s.txt", "--species-at", "end"},
                    {{"s.txt", "A\n"}},
                    "leaf \"2_Q\" of gene tree 1 at line 1 column 6 ends with no species of the list s.txt"},
        NamingError{"SpeciesListedTwice", "(A_1,B_2);\n", {"--species", "s.txt"},
                    {{"s.txt", "0: A.fa\n1: B.fa\n2: A.faa\n"}},
                    "species \"A\" is listed twice (line 3 of s.txt)"},
        NamingError{"NoSuchField", "(A@1,B);\n", {"--delimiter", "@", "--field", "2"}, {},
                    "leaf \"B\" of gene tree 1 at line 1 column 6 has no field 2 when split at \"@\""},
        NamingError{"NhxSpeciesDisagree", "(a[&&NHX:S=A],b[&&NHX:S=B]);\n(a[&&NHX:S=B],b);\n", {}, {},
                    "leaf \"a\" of gene tree 2 at line 2 column 2 has NHX species \"B\", but \"A\" in an earlier tree"},
        NamingError{"UnnamedLeafWithoutTag", "(a,[&&NHX:D=N]);\n", {}, {},
                    "missing name of a leaf in the tree expression line 1 column 15"},
        NamingError{"GeneNamesWithoutMapping", geneNamedTrees(), {}, {},
                    "80 of the 80 distinct leaf names occur in one gene tree only: they look like gene names, "
                    "not species. Give the species with -a/--map FILE (\"gene species\" lines), --species FILE "
                    "(the species names the labels start with) or --delimiter C --field N (the species is a "
                    "field of the label); --no-name-check reads the names as species"},
        NamingError{"TwoMappings", "(a,b);\n", {"-a", "m.txt", "--delimiter", "_"}, {},
                    "give only one of -a (--map), --species and --delimiter"},
        NamingError{"FieldZero", "(a,b);\n", {"--delimiter", "_", "--field", "0"}, {},
                    "--field counts from 1 (or from the end when negative), not 0"},
        NamingError{"FieldWithoutDelimiter", "(a,b);\n", {"--field", "2"}, {}, "--field needs --delimiter"},
        NamingError{"SpeciesAtWithoutList", "(a,b);\n", {"--species-at", "end"}, {}, "--species-at needs --species"},
        NamingError{"SpeciesAtWrong", "(a,b);\n", {"--species", "s.txt", "--species-at", "middle"}, {},
                    "--species-at has a wrong argument (start or end)"}),
    [](const auto& info) { return std::string(info.param.label); });

// The name check lets the run go on when asked to, and never applies with a
// mapping or a species tree that names the species.
TEST(NamingErrors, NameCheckCanBeTurnedOff) {
    TempDir dir;
    writeFile(dir / "in.nwk", geneNamedTrees());
    const RunResult off = runProgram(dir, {"-g", "2", "-i", "in.nwk", "-q", "--no-name-check", "-e", "1"});
    EXPECT_EQ(off.status, 0) << off.err;
    const RunResult mapped = runProgram(dir, {"-g", "2", "-i", "in.nwk", "-q", "--delimiter", "[0-9]"});
    // Split at a text that never occurs, each label is its own species again,
    // but the user chose that.
    EXPECT_EQ(mapped.status, 0) << mapped.err;
}

// Rooting: -U reads trees without [&R] as unrooted; without it, a majority of
// three-children tops among the rooted trees is told once; a tree written
// unrooted with three children at the top gets no multifurcation warning.
TEST(Rooting, UnrootedOptionAndTheThreeChildrenNotice) {
    TempDir dir;
    const std::string bare = "(A,(B,C),D);\n(A,B,(C,D));\n[&R](A,(B,C),D);\n((A,B),(C,D));\n";
    const std::string marked = "[&U](A,(B,C),D);\n[&U](A,B,(C,D));\n[&R](A,(B,C),D);\n[&U]((A,B),(C,D));\n";
    writeFile(dir / "bare.nwk", kSpeciesGiven + bare);
    writeFile(dir / "marked.nwk", kSpeciesGiven + marked);
    // The tree marked [&R] is rooted as its writer says: not counted.
    const std::string notice =
        "WARNING: 2 of the 3 gene trees without a rooting marker have three children at the top, as unrooted "
        "trees are written, and are read as rooted; give -U (--unrooted) to read every tree without [&R] as "
        "unrooted, or mark them [&U]\n";
    const RunResult asRooted = runProgram(dir, {"-g", "0", "-i", "bare.nwk", "-q", "--seed", "1"});
    ASSERT_EQ(asRooted.status, 0) << asRooted.err;
    EXPECT_NE(asRooted.err.find(notice), std::string::npos) << asRooted.err;
    EXPECT_EQ(countOf(asRooted.err, notice), 1u);

    const RunResult unrooted = runProgram(dir, {"-g", "0", "-i", "bare.nwk", "-q", "--seed", "1", "-U"});
    const RunResult viaMarkers = runProgram(dir, {"-g", "0", "-i", "marked.nwk", "-q", "--seed", "1"});
    ASSERT_EQ(unrooted.status, 0) << unrooted.err;
    ASSERT_EQ(viaMarkers.status, 0) << viaMarkers.err;
    EXPECT_EQ(unrooted.out, viaMarkers.out);
    EXPECT_NE(unrooted.out, asRooted.out);
    // Only the tree marked [&R] has a multifurcation to warn about.
    EXPECT_EQ(unrooted.err, "WARNING: multifurcation detected at line 4 column 13\n");
    EXPECT_EQ(viaMarkers.err, unrooted.err);
    EXPECT_EQ(countOf(unrooted.out, "(unrooted in input)"), 3u);

    // Every phase: the random start and the leaf-adding generator read -U too.
    writeFile(dir / "genes.nwk", bare);
    writeFile(dir / "genesMarked.nwk", marked);
    for (const char* generator : {"1", "2"}) {
        const RunResult a = runProgram(dir, {"-g", generator, "-i", "genes.nwk", "-q", "--seed", "4", "-U"});
        const RunResult b = runProgram(dir, {"-g", generator, "-i", "genesMarked.nwk", "-q", "--seed", "4"});
        ASSERT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out, b.out) << "generator " << generator;
    }
}

TEST(Names, BlanksBetweenWordsAreJoinedWithOneWarning) {
    TempDir dir;
    writeFile(dir / "in.nwk", "((Homo sapiens,B),C);\n((Homo sapiens,B),\n  C  x);\n");
    const RunResult r = runProgram(dir, {"-g", "2", "-i", "in.nwk", "-q", "--seed", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "WARNING: the name \"Homosapiens\" at line 1 column 3 and 2 more names had blanks between their "
              "words; the words are joined (quote a name to keep its blanks)\n");
    EXPECT_NE(r.out.find("Homosapiens"), std::string::npos);
}

// The OrthoFinder set of the shared data, with its species list: the gene
// trees read unrooted give the species tree their species make.
TEST(RealFiles, OrthoFinderTreesWithTheirSpeciesList) {
    const fs::path folder = fs::path(GTPS_DATA_DIR) / "formats" / "orthofinder-mycoplasma";
    if (!fs::exists(folder)) GTEST_SKIP() << "no " << folder;
    TempDir dir;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder / "Trees")) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string all;
    for (const fs::path& f : files) {
        // OrthoFinder's one-file form: "OG0000000: (tree);".
        all += f.filename().string().substr(0, 9) + ": " + readFile(f);
        if (all.back() != '\n') all += '\n';
    }
    writeFile(dir / "trees.txt", all);
    const std::string species = (folder / "SpeciesIDs.txt").string();
    const RunResult r = runProgram(dir, {"-i", "trees.txt", "--species", species, "-U", "-q", "--seed", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<ReportText> reports = parseReports(r.out, false, true);
    ASSERT_EQ(reports.size(), 1u);
    // Three of the four listed species have genes in these trees; every
    // rooted binary tree over three species names them all.
    for (const char* name : {"Mycoplasma_agalactiae_5632_FP671138", "Mycoplasma_genitalium_uid97_L43967",
                             "Mycoplasma_gallisepticum_uid409_AE015450"})
        EXPECT_NE(reports[0].speciesTree.find(name), std::string::npos) << reports[0].speciesTree;
    EXPECT_EQ(reports[0].geneHeaders.size(), files.size());
    // The report keeps the gene labels as written.
    EXPECT_NE(r.out.find("Mycoplasma_gallisepticum_uid409_AE015450_gi|31541252|gb|AAP56554.1|"), std::string::npos);
    // Without the list, every gene is its own species: the check stops the run.
    const RunResult raw = runProgram(dir, {"-i", "trees.txt", "-U", "-q"});
    EXPECT_EQ(raw.status, 1);
    EXPECT_NE(raw.err.find("they look like gene names"), std::string::npos) << raw.err;
}

// Newick as the reference reconciliation reads it: lengths, internal labels
// and comments dropped, each leaf renamed by rename.
template <class Rename>
std::string plainNewick(const std::string& text, const Rename& rename) {
    std::string out, name;
    bool afterClose = false;
    auto flush = [&] {
        if (!name.empty() && !afterClose) out += rename(name);
        name.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '[') {
            i = text.find(']', i);
            if (i == std::string::npos) break;
        } else if (c == ':') {
            flush();
            while (i + 1 < text.size() && std::string("(),;").find(text[i + 1]) == std::string::npos) ++i;
        } else if (c == '(' || c == ',' || c == ')' || c == ';') {
            flush();
            out += c;
            afterClose = c == ')';
            if (c == ';') break;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            name += c;
        }
    }
    return out;
}

// The gene's species in a GeneRax mapping file: "species:gene1;gene2" lines
// or "gene species" lines.
std::map<std::string, std::string> readGeneRaxMapping(const std::string& text) {
    std::map<std::string, std::string> speciesOf;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
            std::istringstream genes(line.substr(colon + 1));
            for (std::string gene; std::getline(genes, gene, ';');) speciesOf[gene] = line.substr(0, colon);
        } else {
            std::istringstream words(line);
            std::string gene, species;
            words >> gene >> species;
            speciesOf[gene] = species;
        }
    }
    return speciesOf;
}

struct GeneRaxCase {
    const char* label;
    std::vector<std::string> args;  // "MAPPINGS/" stands for the family's mappings folder
};

void PrintTo(const GeneRaxCase& c, std::ostream* os) { *os << c.label; }

class GeneRaxFamily : public ::testing::TestWithParam<GeneRaxCase> {};

// A GeneRax family of the shared data (gene tree, its two per-family mapping
// files, the shipped species tree) read end to end: every leaf gets the
// species its mapping gives, the report keeps the gene labels, and the cost on
// the shipped species tree is the reference reconciliation's at the
// cheapest rooting of the (unrooted) gene tree.
TEST_P(GeneRaxFamily, LeavesGetTheirSpeciesAndTheReferenceCost) {
    const fs::path root = fs::path(GTPS_DATA_DIR) / "formats" / "generax-cyanobacteria" / "cyanobacteria";
    if (!fs::exists(root)) GTEST_SKIP() << "no " << root;
    const fs::path family = root / "families" / "HBG584837_real";
    const std::string speciesTree = readFile(root / "species_trees" / "speciesTree.newick");
    const std::string geneTree = readFile(family / "gene_trees" / "raxml-ng.newick");
    const std::map<std::string, std::string> speciesOf =
        readGeneRaxMapping(readFile(family / "mappings" / "mapping.link"));
    EXPECT_EQ(readGeneRaxMapping(readFile(family / "mappings" / "treerecs_mapping.link")), speciesOf);

    TempDir dir;
    writeFile(dir / "in.nwk", speciesTree + "\n" + geneTree + "\n");
    std::vector<std::string> args{"--evaluate", "-i", "in.nwk", "-U", "-q", "--reconciled", "rec.nhx"};
    for (std::string a : GetParam().args) {
        if (a.rfind("MAPPINGS/", 0) == 0) a = (family / "mappings" / a.substr(9)).string();
        args.push_back(a);
    }
    const RunResult r = runProgram(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The leaves of the reconciled tree: "label[&&NHX:S=species]".
    const std::string reconciled = readFile(dir / "rec.nhx");
    const std::regex leaf("([(,])([^(),\\[]+)\\[&&NHX:S=([^\\]:]+)\\]");
    std::map<std::string, std::string> got;
    for (auto it = std::sregex_iterator(reconciled.begin(), reconciled.end(), leaf); it != std::sregex_iterator();
         ++it)
        got[(*it)[2]] = (*it)[3];
    EXPECT_EQ(got, speciesOf);
    EXPECT_NE(r.out.find("CYAA5_6_PE1827"), std::string::npos);

    const std::vector<ReportText> reports = parseReports(r.out, false, true);
    ASSERT_EQ(reports.size(), 1u);
    const ref::Tree species = ref::parseNewick(plainNewick(speciesTree, [](const std::string& s) { return s; }));
    // Unrooted, the gene tree's three-child top is one rooting away from the
    // binary tree the reference model needs.
    const ref::Tree gene =
        ref::parseNewick(plainNewick(geneTree, [&](const std::string& g) { return speciesOf.at(g); }));
    const std::vector<int>& top = gene.nodes[gene.root].children;
    ASSERT_EQ(top.size(), 3u);
    std::string a, b, c;
    ref::writeNewick(gene, top[0], a);
    ref::writeNewick(gene, top[1], b);
    ref::writeNewick(gene, top[2], c);
    const ref::Unrooted model("((" + a + "," + b + ")," + c + ");");
    unsigned cheapest = ~0u;
    for (auto [upper, lower] : model.explorationOrder()) {
        const ref::Cost c = ref::reconcile(species, model.rootedAt(upper, lower));
        cheapest = std::min(cheapest, c.duplications + c.losses);
    }
    EXPECT_EQ(reports[0].duplications + reports[0].losses, cheapest);
}

INSTANTIATE_TEST_SUITE_P(
    RealFiles, GeneRaxFamily,
    ::testing::Values(GeneRaxCase{"SpeciesGeneLists", {"-a", "MAPPINGS/mapping.link"}},
                      GeneRaxCase{"GeneSpeciesPairs", {"--map", "MAPPINGS/treerecs_mapping.link"}},
                      // GeneRax labels start with their species and "_".
                      GeneRaxCase{"LabelPrefix", {"--delimiter", "_"}}),
    [](const auto& info) { return std::string(info.param.label); });

// This program's NEXUS output read back: the same species tree and gene
// trees, whose costs the report gives again (the gene trees now rooted as the
// report wrote them).
TEST(Nexus, OwnOutputReadBackToTheSameTrees) {
    TempDir dir;
    writeFile(dir / "in.nwk", kSpeciesGiven + kSpeciesGenes);
    const RunResult first =
        runProgram(dir, {"-g", "0", "-i", "in.nwk", "-q", "--seed", "2", "--oformat", "nexus", "-o", "out.nex"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string written = readFile(dir / "out.nex");
    const RunResult again = runProgram(dir, {"-g", "0", "-i", "out.nex", "-q", "--seed", "2", "--oformat", "nexus"});
    ASSERT_EQ(again.status, 0) << again.err;
    std::string expected = written;
    for (std::size_t at; (at = expected.find(" (unrooted in input)")) != std::string::npos;)
        expected.erase(at, std::string(" (unrooted in input)").size());
    EXPECT_EQ(again.out, expected);
    const std::vector<ReportText> reports = parseReports(again.out, true, true);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].geneHeaders.size(), 3u);
}

// A MrBayes consensus tree: its translate table gives the leaves' names.
TEST(Nexus, MrBayesTreeWithItsTranslateTable) {
    const fs::path file = fs::path(GTPS_DATA_DIR) / "formats" / "nexus-mrbayes" / "Gq_nxs.tre";
    if (!fs::exists(file)) GTEST_SKIP() << "no " << file;
    TempDir dir;
    const RunResult r = runProgram(dir, {"-g", "2", "-i", file.string(), "-q", "--seed", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<ReportText> reports = parseReports(r.out, false, true);
    ASSERT_EQ(reports.size(), 1u);
    for (const char* name : {"B_h", "G_q", "T_n", "P_v"})
        EXPECT_NE(reports[0].speciesTree.find(name), std::string::npos) << reports[0].speciesTree;
    EXPECT_EQ(reports[0].duplications + reports[0].losses, 0u);  // one gene tree: its own species tree
}

}  // namespace
