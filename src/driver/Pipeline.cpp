#include "driver/Pipeline.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "buildtree/BuildTreeSet.h"
#include "buildtree/LEAFADD/HeuristicSecond.h"
#include "driver/Bootstrap.h"
#include "driver/TaskProcesses.h"
#include "genedupreport/Annotation.h"
#include "genedupreport/Report.h"
#include "genedupreport/Svg.h"
#include "gtpspr/Search.h"
#include "tree/Input.h"
#include "tree/Nexus.h"
#include "tree/Ranks.h"
#include "tree/Resolve.h"
#include "tree/WorkerPool.h"

std::string formatElapsed(long seconds) {
    const long d = seconds / 86400, h = (seconds % 86400) / 3600, m = (seconds % 3600) / 60, s = seconds % 60;
    std::ostringstream out;
    if (d > 0) out << d << "d ";
    if (d > 0 || h > 0) out << h << "h ";
    if (d > 0 || h > 0 || m > 0) out << m << "m ";
    out << s << "s";
    return out.str();
}

void writeRandomStartingTree(buildtree::BuildTreeSet& set, std::ostream& out) {
    set.speciesTree.writeWholeTree(out);
    out << ";\n";
    for (buildtree::GeneTree* g : set.geneTrees) {
        if (!g->rooted) out << "[&U] ";
        if (g->rooted && unrootedByDefault) out << "[&R] ";
        g->writeFamilyName(out);
        g->subtree2newickDFS(out, g->root);
        out << ";\n";
    }
}

std::unique_ptr<gtpspr::Search> makeSearch(const Settings& settings) {
    std::unique_ptr<gtpspr::Search> search;
    switch (settings.heuristic) {
        case 1:
            if (!quiet) progress() << "Using randomized simple heuristic" << std::endl;
            search = std::make_unique<gtpspr::SimpleHeuristicRandom>();
            break;
        case 2:
            if (!quiet) progress() << "Using partial queue based heuristic" << std::endl;
            search = std::make_unique<gtpspr::AdvancedHeuristic>();
            break;
        case 3:
            if (!quiet) progress() << "Using full queue based heuristic" << std::endl;
            search = std::make_unique<gtpspr::BioHeuristic>(settings.queueSize, settings.trees);
            break;
        default:
            fatalError("Unknown heuristic " + std::to_string(settings.heuristic));
    }
    search->rootSearch = settings.rootSearch;
    search->setCostModel(settings.costModel);
    return search;
}

namespace {

// The run's workers: one pool, started when a phase first asks for more than
// one thread and kept for the phases after, so that reading, the texts, the
// reports and their annotation pay no thread start-up each (made again only
// for another count of threads, as a start in a child process has its
// share).  Not made before the starts' child processes are forked.
class RunWorkers {
public:
    // The pool of `threads` workers; null for one thread.
    WorkerPool* get(int threads) {
        if (threads <= 1) return nullptr;
        if (pool == nullptr || asked != threads) {
            pool.reset();
            pool = std::make_unique<WorkerPool>(threads);
            asked = threads;
        }
        return pool.get();
    }

private:
    std::unique_ptr<WorkerPool> pool;
    int asked = 0;
};

// set.readTrees of text, the gene trees read on `threads` threads.
template <class Set>
void readOnThreads(Set& set, const std::string& text, RunWorkers& workers, int threads) {
    set.readTrees(text, workers.get(threads));
}

// task(k, w) for every k in [0, count) on `threads` threads (w the worker),
// or in order on this one.
void forEachOnThreads(RunWorkers& workers, int threads, std::size_t count,
                      const std::function<void(std::size_t, int)>& task) {
    forEachOn(workers.get(threads), count, task);
}

// The gene trees of set destroyed on `threads` threads.
template <class Set>
void clearOnThreads(Set& set, RunWorkers& workers, int threads) {
    WorkerPool* pool = workers.get(threads);
    set.clearGeneTrees([pool](std::size_t count, const auto& task) { forEachOn(pool, count, task); });
}

// The whole input, read once, with its multifurcations resolved once: every
// phase reads these same binary trees.
// The input as typed (kept until it is examined) and as every phase reads it.
struct InputText {
    std::string raw;
    std::string trees;
    bool examined = false;
};

InputText readResolvedInput(Input& input) {
    InputText text;
    // Rank 0 reads (standard input reaches rank 0 alone) and every rank
    // takes its text.
    if (ranks::first()) text.raw = input.takeRest();
    text.raw = ranks::broadcast(text.raw);
    if (isNexus(text.raw)) text.raw = nexusToNewick(text.raw);
    text.trees = resolveMultifurcations(text.raw, unrootedByDefault);
    writeWarningCounts();
    return text;
}

// Gives every leaf its species before the first phase reads the gene trees,
// at the place where that phase would report a fault of the input, so that
// faults are reported as the phase does.  Positions are those of the input
// as typed.
// Once per run: later starts read the same input.
void examineBeforeReading(InputText& text, const Settings& settings, RunWorkers& workers) {
    if (text.examined) return;
    text.examined = true;
    const InputFindings findings =
        examineInput(text.raw, settings.names, settings.generator == 0, workers.get(settings.threads));
    if (settings.starts == 1) std::string().swap(text.raw);
    tellFindings(findings, settings.names);
    refuseUnwritableNames(findings, settings.reconciled.wanted());
}

// Phase 1: the text the search reads (empty for a species tree given in the
// input).
void buildStartingTree(Settings& settings, InputText& text, std::ostream& generatorText, RunWorkers& workers) {
    const std::string& trees = text.trees;
    switch (settings.generator) {
        case 0:
            return;
        case 1: {
            // The input feeds the generator and, appended unchanged behind
            // the generated species tree, the search.
            if (!quiet)
                progress() << (settings.fast ? "Using fast randomized leaf adding heuristic"
                                            : "Using randomized leaf adding heuristic [default]")
                          << std::endl;
            examineBeforeReading(text, settings, workers);
            std::unique_ptr<buildtree::LeafAddingGenerator> generator;
            if (settings.fast)
                generator = std::make_unique<buildtree::HeuristicSecondFast>();
            else
                generator = std::make_unique<buildtree::HeuristicSecond>();
            generator->setCostModel(settings.costModel);
            generator->useThreads(settings.threads);
            readOnThreads(*generator, trees, workers, settings.threads);
            if (settings.constraints != nullptr) {
                Input constraintsInput(settings.constraints, 1, 1);
                generator->readConstraints(constraintsInput);
            }
            // The outgroup is built as a clade, so that the search can root
            // on it.
            for (const std::string& name : settings.outgroup)
                if (NodeID::namelist.count(name) == 0) fatalError("outgroup species " + name + " is in no gene tree");
            if (settings.outgroup.size() >= 2) generator->constraints.push_back(settings.outgroup);
            generator->run(generatorText, opt);
            generatorText << trees;
            clearOnThreads(*generator, workers, settings.threads);
            return;
        }
        case 2: {
            if (!quiet) progress() << "Building random tree" << std::endl;
            examineBeforeReading(text, settings, workers);
            buildtree::BuildTreeSet set;
            std::istringstream treeStream(trees);
            Input treeInput(&treeStream, 1, 1);
            set.readTrees(treeInput);
            set.createRandomTree(settings.outgroup);
            writeRandomStartingTree(set, generatorText);
            return;
        }
        default:
            fatalError("Unknown heuristic " + std::to_string(settings.generator));
    }
}


// What the search knew of a gene tree and the report text does not carry.
struct GeneInfo {
    double weight;
    int inputIndex;
};

// Gives the report's gene trees (read in the search's order, rooted ones
// first) their weights and input positions.
void attachGeneInfo(genedupreport::Report& report, const std::vector<GeneInfo>& geneInfo) {
    std::size_t k = 0;
    auto take = [&](auto* g) {
        g->weight = geneInfo[k].weight;
        g->inputIndex = geneInfo[k].inputIndex;
        ++k;
    };
    for (auto* g : report.rootedGeneTrees) take(g);
    for (auto* g : report.unrootedGeneTrees) take(g);
}

// The outputs about reported species tree n beyond the report: the gene tree
// table (the first tree, or every tree when several may be reported), events
// and support (every tree) with the bootstrap frequencies when replicates
// ran, reconciled gene trees (the first tree only).
void annotate(Settings& settings, genedupreport::Report& report, int n, const Bootstrap* bootstrap,
              RunWorkers& workers) {
    const bool first = n == 1;
    if (settings.table.wanted()) {
        const bool everyTree = settings.heuristic == 3 && settings.trees != 1;
        if (first) genedupreport::Report::writeTableHeader(*settings.table.stream, everyTree, settings.costModel);
        if (first || everyTree) report.writeTable(*settings.table.stream, everyTree ? n : 0);
    }
    const bool annotated = settings.events.wanted() || (first && settings.svg.wanted());
    const bool reconciled = first && (settings.reconciled.wanted() || settings.recPhyloXml.wanted());
    if (!annotated && !reconciled) return;
    genedupreport::Annotation annotation(report, workers.get(settings.threads));
    // The reconciled trees are written while the events and the support
    // are computed, into their own files; outputs that go to a device or a
    // pipe, where they could meet the others, are written one after another.
    if (reconciled) {
        bool apart = true;
        for (Settings::OutputFile* f : {&settings.reconciled, &settings.recPhyloXml})
            if (f->wanted() && f->file->direct()) apart = false;
        if (apart)
            annotation.startReconciled(settings.reconciled.stream, settings.recPhyloXml.stream, settings.threads);
        else
            annotation.writeReconciled(settings.reconciled.stream, settings.recPhyloXml.stream, settings.threads);
    }
    if (annotated) {
        annotation.computeEvents(settings.threads);
        if (settings.support) annotation.computeSupport(settings.threads);
        if (bootstrap != nullptr) annotation.bootstrap = bootstrap->frequencies(annotation);
        if (settings.events.wanted()) {
            annotation.writeTable(*settings.events.stream, n, first);
            annotation.writeAnnotatedTree(*settings.eventsTree.stream);
        }
        if (first && settings.svg.wanted()) genedupreport::writeSvg(*settings.svg.stream, annotation);
    }
    annotation.finishReconciled();
}

}  // namespace

namespace {

// What one start leaves for the reports: the species trees its search
// found, the gene trees as the search left them, and its cost.
struct StartResult {
    std::string results;  // one species tree per line
    std::string geneTreeText;
    // Of every gene tree, rooted ones first: the order in which the reports
    // read them.
    std::vector<GeneInfo> geneInfo;
    // Every gene tree as the search read it, for the bootstrap replicates.
    std::vector<std::string> geneTexts;
    double cost = 0;       // the search's (weighted) cost, in the model's units
    std::string costName;
};

// A start's result as bytes, for a start run in a child process.
void packBytes(std::string& out, const void* data, std::size_t size) {
    out.append(static_cast<const char*>(data), size);
}
void packText(std::string& out, const std::string& text) {
    const std::uint64_t size = text.size();
    packBytes(out, &size, sizeof size);
    out += text;
}

std::string packStartResult(const StartResult& r) {
    std::string out;
    packText(out, r.results);
    packText(out, r.geneTreeText);
    const std::uint64_t genes = r.geneInfo.size();
    packBytes(out, &genes, sizeof genes);
    for (const GeneInfo& g : r.geneInfo) {
        packBytes(out, &g.weight, sizeof g.weight);
        packBytes(out, &g.inputIndex, sizeof g.inputIndex);
    }
    const std::uint64_t texts = r.geneTexts.size();
    packBytes(out, &texts, sizeof texts);
    for (const std::string& t : r.geneTexts) packText(out, t);
    packBytes(out, &r.cost, sizeof r.cost);
    packText(out, r.costName);
    return out;
}

StartResult unpackStartResult(const std::string& in) {
    std::size_t at = 0;
    auto bytes = [&](void* data, std::size_t size) {
        if (at + size > in.size()) fatalError("a worker process sent a damaged result");
        std::memcpy(data, in.data() + at, size);
        at += size;
    };
    auto text = [&] {
        std::uint64_t size = 0;
        bytes(&size, sizeof size);
        if (at + size > in.size()) fatalError("a worker process sent a damaged result");
        std::string t = in.substr(at, size);
        at += size;
        return t;
    };
    StartResult r;
    r.results = text();
    r.geneTreeText = text();
    std::uint64_t genes = 0;
    bytes(&genes, sizeof genes);
    for (std::uint64_t k = 0; k < genes; ++k) {
        GeneInfo g{};
        bytes(&g.weight, sizeof g.weight);
        bytes(&g.inputIndex, sizeof g.inputIndex);
        r.geneInfo.push_back(g);
    }
    std::uint64_t texts = 0;
    bytes(&texts, sizeof texts);
    for (std::uint64_t k = 0; k < texts; ++k) r.geneTexts.push_back(text());
    bytes(&r.cost, sizeof r.cost);
    r.costName = text();
    return r;
}

// Phases 1 and 2 of one start on the resolved input, with the random
// generator as the start left it.
StartResult runStart(Settings& settings, InputText& text, RunWorkers& workers) {
    StartResult result;
    const std::string& trees = text.trees;
    std::stringstream generatorText;
    currentActivity = "building the starting tree";
    buildStartingTree(settings, text, generatorText, workers);

    // Phase 2: the search.
    const std::string searchText = settings.generator == 0 ? std::string() : generatorText.str();
    const std::string& searched = settings.generator == 0 ? trees : searchText;
    std::ostringstream resultText;
    std::ostringstream geneTreeText;
    // Of every gene tree: its line of the text the reports read, and the
    // tree as the search read it.
    auto geneTexts = [](auto* g, bool unrooted, std::string& line, std::string& kept) {
        std::ostringstream text;
        if (unrooted)
            text << "[&U]";
        else if (unrootedByDefault)
            text << "[&R]";
        g->writeFamilyName(text);
        g->writeWholeTree(text);
        text << ";\n";
        line = text.str();
        std::ostringstream keep;
        keep.precision(17);
        if (unrooted) keep << "[&U]";
        if (g->weight != 1.0) keep << "[&WEIGHT=" << g->weight << "]";
        g->writeWholeTree(keep);
        keep << ';';
        kept = keep.str();
    };
    std::vector<GeneInfo>& geneInfo = result.geneInfo;
    {
        std::unique_ptr<gtpspr::Search> search;
        if (settings.evaluate) {
            if (!quiet) progress() << "Evaluating the given species tree (no search)" << std::endl;
            search = std::make_unique<gtpspr::Evaluation>(settings.rootBest);
            search->setCostModel(settings.costModel);
        } else {
            search = makeSearch(settings);
        }
        if (settings.generator == 0) examineBeforeReading(text, settings, workers);
        // The leaf-adding generator has told what the input holds.
        search->announceReading = settings.generator != 1;
        currentActivity = "reading the trees for the search";
        readOnThreads(*search, searched, workers, settings.threads);
        if (settings.threads > 1 || ranks::count() > 1) search->useThreads(settings.threads, searched);
        if (!settings.outgroup.empty()) search->rootOnOutgroup(settings.outgroup);
        currentActivity = "searching";
        const std::time_t start = std::time(nullptr);
        search->run(resultText, settings.reroot);
        const std::time_t end = std::time(nullptr);
        result.cost = search->getCurrentScore();
        result.costName = gtpspr::costName(*search);
        // The texts made on the threads, taken in list order (rooted trees
        // first).
        const std::size_t rooted = search->rootedGeneTrees.size();
        const std::size_t genes = rooted + search->unrootedGeneTrees.size();
        std::vector<std::string> lines(genes);
        result.geneTexts.assign(genes, std::string());
        forEachOnThreads(workers, settings.threads, genes, [&](std::size_t k, int) {
            search->withGeneTree(k, [&](auto* g) { geneTexts(g, k >= rooted, lines[k], result.geneTexts[k]); });
        });
        for (const std::string& line : lines) geneTreeText << line;
        for (gtpspr::GeneTreeRooted* g : search->rootedGeneTrees) geneInfo.push_back({g->weight, g->inputIndex});
        for (gtpspr::GeneTreeUnrooted* g : search->unrootedGeneTrees) geneInfo.push_back({g->weight, g->inputIndex});
        clearOnThreads(*search, workers, settings.threads);
        search.reset();
        if (!quiet) {
            progress() << "Time taken for search heuristic: " << formatElapsed(static_cast<long>(end - start))
                      << "\n";
            progress() << "Found species tree:\n" << resultText.str() << std::endl;
        }
    }

    result.results = resultText.str();
    result.geneTreeText = geneTreeText.str();
    return result;
}

}  // namespace

unsigned startSeed(unsigned seed, int k) { return seed + static_cast<unsigned>(k - 1); }

int runPipeline(Settings& settings) {
    if (settings.generator < 0 || settings.generator > 2)
        fatalError("Unknown heuristic " + std::to_string(settings.generator));
    Input input(settings.input, 1, 1);
    InputText text = readResolvedInput(input);
    RunWorkers workers;

    // Start k runs as a run with seed startSeed(seed, k) would, from the
    // resolution of the input on; the first start is the run itself.  The
    // cheapest start wins, the first among equals.  Each start depends only
    // on the input and its seed.
    StartResult best;
    int bestStart = 1;
    auto consider = [&](int k, StartResult&& result) {
        if (k == 1 || result.cost < best.cost) {
            best = std::move(result);
            bestStart = k;
        }
    };
    auto runOneStart = [&](int k) {
        const unsigned seed = startSeed(settings.seed, k);
        if (settings.starts > 1 && !quiet)
            progress() << "Start " << k << " of " << settings.starts << " (seed " << seed << ")" << std::endl;
        if (k > 1) {
            // The later starts tell nothing the first has not told.
            warningsMuted = true;
            std::srand(seed);
            text.trees = resolveMultifurcations(text.raw, unrootedByDefault);
        }
        return runStart(settings, text, workers);
    };
    // With threads, starts 2 .. N run in child processes beside the first
    // (each with its share of the threads), and their progress follows the
    // first's in order: the output is that of the starts one after another.
    // (Not with MPI ranks, which take every start together.)
    const int processes = ranks::count() > 1 ? 1 : std::min(settings.starts, settings.threads);
    if (processes <= 1) {
        for (int k = 1; k <= settings.starts; ++k) consider(k, runOneStart(k));
    } else {
        const int allThreads = settings.threads;
        settings.threads = std::max(1, allThreads / processes);
        TaskProcesses later(settings.starts - 1, processes - 1, true, [&](int i) {
            // The first start tells what the input holds; a child looks at
            // it in silence, for the species of the leaves.
            const bool wasQuiet = quiet;
            quiet = true;
            warningsMuted = true;
            examineBeforeReading(text, settings, workers);
            quiet = wasQuiet;
            warningsMuted = false;
            return packStartResult(runOneStart(i + 2));
        });
        consider(1, runOneStart(1));
        later.collect([&](int i, TaskOutput& output) {
            std::cout << output.out;
            std::cout.flush();
            std::cerr << output.err;
            consider(i + 2, unpackStartResult(output.result));
        });
        settings.threads = allThreads;
    }
    warningsMuted = false;
    if (settings.starts > 1 && !quiet)
        progress() << "Cheapest start: " << bestStart << " of " << settings.starts << " (seed "
                   << startSeed(settings.seed, bestStart) << "), reconciliation cost " << best.costName << ": "
                   << settings.costModel.inModel(best.cost)
                   << std::endl;
    const std::vector<GeneInfo>& geneInfo = best.geneInfo;
    const std::vector<std::string>& geneTexts = best.geneTexts;

    const std::string& results = best.results;
    std::unique_ptr<Bootstrap> bootstrap;
    if (settings.bootstrap > 0 && (settings.events.wanted() || settings.svg.wanted())) {
        bootstrap = std::make_unique<Bootstrap>(geneTexts, results.substr(0, results.find('\n')));
        if (!quiet) progress() << "Bootstrap: " << settings.bootstrap << " searches on resampled gene trees" << std::endl;
        currentActivity = "running the bootstrap replicates";
        const std::time_t start = std::time(nullptr);
        bootstrap->runSpread(settings, settings.bootstrap, settings.threads);
        if (!quiet)
            progress() << "Time taken for bootstrap: " << formatElapsed(static_cast<long>(std::time(nullptr) - start))
                       << std::endl;
    }

    // Phase 3: one report per species tree found.
    currentActivity = "writing the reports";
    std::ostream& out = *settings.output;
    if (settings.format == genedupreport::nexus) out << "#nexus\n";
    const std::string& genes = best.geneTreeText;
    std::size_t pos = 0;
    int n = 0;
    while (pos < results.size()) {
        std::size_t end = results.find('\n', pos);
        if (end == std::string::npos) end = results.size();
        const std::string line = results.substr(pos, end - pos);
        pos = end + 1;
        ++n;
        if (n > 1) out << '\n';
        genedupreport::Report report;
        report.costModel = settings.costModel;
        report.workers = workers.get(settings.threads);
        readOnThreads(report, line + genes, workers, settings.threads);
        attachGeneInfo(report, geneInfo);
        report.createReportInComment(out, true, n, settings.showGeneTrees, true, settings.format);
        annotate(settings, report, n, bootstrap.get(), workers);
        clearOnThreads(report, workers, settings.threads);
    }
    currentActivity = "writing the results";
    for (Settings::OutputFile* f :
         {&settings.events, &settings.eventsTree, &settings.reconciled, &settings.recPhyloXml, &settings.table,
          &settings.svg})
        if (f->wanted()) f->file->commit();
    if (settings.outputFile)
        settings.outputFile->commit();
    else
        checkWritten(out, "standard output");
    return 0;
}
