// The sparse evaluation against the full-tree reference passes: the same
// offered positions with bit-identical costs, and the same rootings.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "core/CostModel.h"
#include "engine/RelevantTree.h"
#include "engine/TestSeam.h"
#include "gtpspr/Interrupt.h"
#include "gtpspr/Search.h"
#include "support/RecordingSearch.h"
#include "support/TestUtil.h"
#include "tree/WorkerPool.h"

namespace {

std::string randomSet(std::mt19937& rng) {
    const int species = 4 + static_cast<int>(rng() % 14);
    std::vector<std::string> names;
    for (int i = 0; i < species; ++i) names.push_back("s" + std::to_string(i));
    std::string text = randomShape(rng, names, false) + ";\n" + randomShape(rng, names, false) + ";\n";
    const char* weights[] = {"", "[&WEIGHT=0.5]", "[&WEIGHT=2]", "[&WEIGHT=0.25]", "[&WEIGHT=3]"};
    const int trees = 2 + static_cast<int>(rng() % 6);
    for (int t = 0; t < trees; ++t) {
        std::vector<std::string> leaves;
        const int n = 2 + static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) leaves.push_back(names[rng() % std::min<std::size_t>(names.size(), 3 + rng() % 20)]);
        const bool unrooted = rng() % 2 == 0 && n >= 3;
        text += std::string(unrooted ? "[&U]" : "") + weights[rng() % 5] + randomShape(rng, leaves, unrooted) + ";\n";
    }
    return text;
}

struct Scan {
    std::vector<double> costs;       // score and lossScore of every offered position, in order
    std::vector<std::string> trees;  // gene trees after computeBestRooting
    std::size_t missedRegions = 0;   // regions a pruned pass skipped though they got cheaper
    std::size_t startKept = 0;       // calls that kept an unrooted tree at its rooting after the first ring
};

// The engine's paths: the full-tree reference passes, and the sparse
// evaluation with its per-position rooting by regions as the program chooses
// it per gene tree, with every region scored at every rooting, or with the
// passes that skip regions their bounds rule out; and the sparse evaluation
// of a scan begun on the species tree (beginScan: the mappings looked up);
// and the set with inexact weights (0.1 and 0.3 in place of 0.5 and 0.25,
// and the species tree added as a gene tree of weight 0.1), which the
// program scores in gene-tree order.
enum class Path { reference, sparse, everyRegion, prunedRegions, scanBase, inexact };

// The set's weights made inexact in double (see Path::inexact).
std::string withInexactWeights(std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"[&WEIGHT=0.5]", "[&WEIGHT=0.1]"},
                                   std::pair<std::string, std::string>{"[&WEIGHT=0.25]", "[&WEIGHT=0.3]"}})
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), to);
    // The species tree (the first line) as a gene tree.
    return text + "[&WEIGHT=0.1]" + text.substr(0, text.find('\n') + 1);
}

// Every non-root node pruned in turn and its positions scored; the score and
// loss score of every offered position appended to costs.  With beginScan
// the scan starts from the engine's beginScan.
void scanEveryPrune(RecordingSearch& r, bool perPosition, std::vector<double>& costs, bool beginScan = false) {
    if (beginScan) r.beginScan();
    auto& nodes = r.speciesTree->nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        gtpspr::SpeciesNode* v = nodes[i];
        if (v == r.speciesTree->root) continue;
        gtpspr::SpeciesNode* s = v->getSibling();
        r.speciesTree->moveSubtree(v, r.speciesTree->root);
        r.offered.clear();
        r.computeGeneDuplications(v, perPosition);
        for (const RecordedPosition& p : r.offered) {
            costs.push_back(p.score);
            costs.push_back(p.lossScore);
        }
        r.speciesTree->moveSubtree(v, s);
    }
}

// The engine options of a path, the skipped regions counted.
engine::EngineOptions optionsOf(Path path) {
    engine::EngineOptions o = engine::TestSeam::checkingSkippedRegions();
    if (path == Path::reference) o = engine::TestSeam::referencePasses(o);
    if (path == Path::everyRegion || path == Path::prunedRegions)
        o = engine::TestSeam::regionPasses(path == Path::prunedRegions, o);
    return o;
}

// r (made with optionsOf(path)) holding the set of the path.
RecordingSearch& readForScan(RecordingSearch& r, const std::string& text, Path path,
                             const core::CostModel& model = core::CostModel::parse("1", "1")) {
    r.setCostModel(model);
    quiet = true;
    std::srand(7);  // the same resolution of three-way tops in both runs
    readSet(r, path == Path::inexact ? withInexactWeights(text) : text);
    r.createLeafMapping();
    return r;
}

// held: every unrooted gene tree first moved to its cheapest rooting for the
// species tree, as the search holds them when a per-position cycle starts.
Scan scanAll(const std::string& text, Path path, bool perPosition,
             const core::CostModel& model = core::CostModel::parse("1", "1"), bool held = false) {
    RecordingSearch r(optionsOf(path));
    readForScan(r, text, path, model);
    if (held) r.computeBestRooting();
    Scan out;
    scanEveryPrune(r, perPosition, out.costs, path == Path::scanBase);
    // Exact sums (the weights' powers of two) and a scan begun: every call on the base.
    const std::size_t prunes = r.speciesTree->nodes.size() - 1;
    EXPECT_EQ(engine::TestSeam::callsOnBase(r), path == Path::scanBase ? prunes : 0) << text;
    r.computeBestRooting();
    for (auto* g : r.unrootedGeneTrees) out.trees.push_back(newickOf(*g));
    out.missedRegions = engine::TestSeam::missedRegions(r);
    out.startKept = engine::TestSeam::startRootingsKept(r);
    return out;
}

TEST(EnginePaths, SparseEvaluationEqualsTheReferencePasses) {
    const unsigned seed = 424242;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 80; ++round) {
        const std::string text = randomSet(rng);
        for (bool perPosition : {false, true}) {
            const Scan reference = scanAll(text, Path::reference, perPosition);
            for (Path path : {Path::sparse, Path::scanBase}) {
                const Scan fast = scanAll(text, path, perPosition);
                ASSERT_EQ(fast.costs, reference.costs) << text << "perPosition " << perPosition;
                EXPECT_EQ(fast.trees, reference.trees) << text;
            }
        }
    }
}

// What the evaluation derives from a gene tree follows every change between
// calls: each unrooted gene tree rerooted onto the edge above one of its
// leaves, then an SPR move on the species tree, then another species tree
// read and the leaves mapped to it.  A scan begun on the first tree (the
// mappings there looked up) gives way where the trees differ from it.
TEST(EnginePaths, SparseEvaluationFollowsRerootingsAndNewSpeciesTrees) {
    std::mt19937 rng(5150);
    for (int round = 0; round < 30; ++round) {
        const std::string text = randomSet(rng);
        // The set's second tree is a rooted gene tree with every species once.
        const std::size_t second = text.find('\n') + 1;
        const std::string otherSpeciesTree = text.substr(second, text.find('\n', second) - second);
        auto scan = [&](Path path) {
            RecordingSearch r(optionsOf(path));
            readForScan(r, text, path);
            std::vector<double> costs;
            scanEveryPrune(r, false, costs, path == Path::scanBase);
            for (auto* g : r.unrootedGeneTrees) {
                gtpspr::GeneNodeUnrooted* leaf = g->leaves[rng() % g->leaves.size()];
                gtpspr::GeneNodeUnrooted* up = leaf->parent();
                if (up == g->root) up = g->root->child(0) == leaf ? g->root->child(1) : g->root->child(0);
                g->reroot(leaf, up);
            }
            scanEveryPrune(r, false, costs);
            // A leaf moved onto the edge above another subtree not its own.
            auto& tree = *r.speciesTree;
            gtpspr::SpeciesNode* moved = tree.leaves[rng() % tree.leaves.size()];
            std::vector<gtpspr::SpeciesNode*> targets;
            for (gtpspr::SpeciesNode* x : tree.nodes)
                if (x != moved && x != moved->parent() && x != moved->getSibling() && x != tree.root) targets.push_back(x);
            if (!targets.empty()) tree.moveSubtree(moved, targets[rng() % targets.size()]);
            scanEveryPrune(r, false, costs);
            r.replaceSpeciesTree(otherSpeciesTree);
            r.createLeafMapping();
            scanEveryPrune(r, false, costs);
            return costs;
        };
        const std::mt19937 state = rng;
        const std::vector<double> reference = scan(Path::reference);
        for (Path path : {Path::sparse, Path::scanBase}) {
            rng = state;  // the same rerootings and moves for every path
            ASSERT_EQ(scan(path), reference) << text;
        }
    }
}

// Every field of the trees' nodes, as text: the species nodes' links,
// numbering, ids and relevant-tree fields, the gene nodes' links, ids and
// mappings.
std::string nodeFields(RecordingSearch& r) {
    std::ostringstream out;
    auto id = [](const auto* x) { return x == nullptr ? -1 : static_cast<long>(x->idx); };
    for (gtpspr::SpeciesNode* x : r.speciesTree->nodes)
        out << x->idx << ' ' << id(x->parent()) << ' ' << id(x->child(0)) << ' ' << id(x->child(1)) << ' '
            << x->number << ' ' << x->first << ' ' << x->last << ' ' << x->leafCount << ' ' << x->depth << ' '
            << x->relevant << ' ' << id(x->relevantParent) << ' ' << id(x->relevantChild0) << ' '
            << id(x->relevantChild1) << '\n';
    for (const auto* g : r.rootedGeneTrees)
        for (auto* x : g->nodes)
            out << x->idx << ' ' << id(x->parent()) << ' ' << id(x->mapping) << '\n';
    for (const auto* g : r.unrootedGeneTrees)
        for (const auto* x : g->nodes)
            out << x->idx << ' ' << x->parentIndex << ' ' << id(x->neighbours[0]) << ' ' << id(x->neighbours[1]) << ' '
                << id(x->neighbours[2]) << ' ' << id(x->mappings[0]) << ' ' << id(x->mappings[1]) << ' '
                << id(x->mappings[2]) << '\n';
    return out.str();
}

// An evaluation keeps everything it writes in its workspace: a call, on any
// path (in gene-tree order too, with or without the scan's base, with and
// without the per-position rooting), leaves every field of every node of the
// species tree and the gene trees as it was, v moved below the root by the
// caller or left in place, and the offers are the same either way.
TEST(EnginePaths, CallsWriteNothingIntoTheNodes) {
    std::mt19937 rng(2718);
    for (int round = 0; round < 20; ++round) {
        const std::string text = randomSet(rng);
        for (Path path : {Path::sparse, Path::scanBase, Path::reference, Path::inexact})
            for (bool perPosition : {false, true}) {
                SCOPED_TRACE(text + (perPosition ? "per position" : "fixed rootings") + " path " +
                             std::to_string(static_cast<int>(path)));
                RecordingSearch r(optionsOf(path));
                readForScan(r, text, path);
                if (path == Path::scanBase) r.beginScan();
                const std::string before = nodeFields(r);
                for (gtpspr::SpeciesNode* v : std::vector<gtpspr::SpeciesNode*>(r.speciesTree->nodes)) {
                    if (v == r.speciesTree->root) continue;
                    r.offered.clear();
                    r.computeGeneDuplications(v, perPosition);
                    ASSERT_EQ(nodeFields(r), before);
                    const std::vector<RecordedPosition> inPlace = r.offered;
                    gtpspr::SpeciesNode* s = v->getSibling();
                    r.speciesTree->moveSubtree(v, r.speciesTree->root);
                    r.offered.clear();
                    r.computeGeneDuplications(v, perPosition);
                    r.speciesTree->moveSubtree(v, s);
                    ASSERT_EQ(r.offered.size(), inPlace.size());
                    for (std::size_t i = 0; i < inPlace.size(); ++i) {
                        EXPECT_EQ(r.offered[i].target, inPlace[i].target);
                        EXPECT_EQ(r.offered[i].score, inPlace[i].score);
                        EXPECT_EQ(r.offered[i].lossScore, inPlace[i].lossScore);
                    }
                }
            }
    }
}

// work(0) and work(1) on two threads at once.
void onTwoThreads(const std::function<void(std::size_t)>& work) {
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
}

// The cheapest rootings and the root pass's totals read off the shared
// trees by two threads at once, each in its own workspace, equal what
// computeBestRooting and cheapestRootingCost give one after another.
TEST(EnginePaths, CheapestRootingsOnTwoThreadsEqualTheSerialCalls) {
    std::mt19937 rng(1618);
    for (int round = 0; round < 30; ++round) {
        const std::string text = randomSet(rng);
        RecordingSearch r(optionsOf(Path::sparse));
        readForScan(r, text, Path::sparse);
        using Totals = gtpspr::Heuristic::Totals;
        const Totals serialTotals = r.cheapestRootingCost();
        r.prepareRootings();
        const std::size_t count = r.unrootedGeneTrees.size();
        std::vector<std::pair<gtpspr::GeneNodeUnrooted*, gtpspr::GeneNodeUnrooted*>> edges(count);
        Totals totals[2];
        auto work = [&](std::size_t start) {
            engine::Workspace<double> ws;
            r.holdSpeciesTree(ws);
            for (std::size_t i = start; i < count; i += 2) {
                gtpspr::GeneTreeUnrooted& g = *r.unrootedGeneTrees[i];
                if (g.root->isLeaf()) continue;
                const auto best = r.cheapestRootingIn(ws, i);
                edges[i] = {g.nodes[best.upper], g.nodes[best.lower]};
            }
            totals[start] = r.cheapestRootingCostIn(ws);
        };
        onTwoThreads(work);
        for (const Totals& t : totals) {
            EXPECT_EQ(t.duplications, serialTotals.duplications) << text;
            EXPECT_EQ(t.losses, serialTotals.losses) << text;
        }
        r.computeBestRooting();
        for (std::size_t i = 0; i < count; ++i) {
            gtpspr::GeneTreeUnrooted& g = *r.unrootedGeneTrees[i];
            if (g.root->isLeaf()) continue;
            EXPECT_EQ(edges[i].first, g.root->child(0)) << text << "gene tree " << i;
            EXPECT_EQ(edges[i].second, g.root->child(1)) << text << "gene tree " << i;
        }
        // The rootings chosen cost what the totals say (every sum exact).
        EXPECT_EQ(r.currentCost(), serialTotals.total()) << text;
    }
}

// The root pass on shared trees: each thread re-roots its own workspace's
// copy of the species tree above a node (as the search's rerootAbove does
// the tree) and costs it, and every rooting costs what re-rooting the tree
// itself and cheapestRootingCost give.
void rerootAboveIn(engine::Workspace<double>& ws, std::int32_t x) {
    auto up = [&ws](std::int32_t y) { return ws.parent[static_cast<std::size_t>(y)]; };
    while (up(x) != ws.root) {
        std::int32_t a1 = x;
        while (up(up(a1)) != ws.root) a1 = up(a1);
        ws.moveSubtree(ws.sibling(up(a1)), ws.sibling(a1));
    }
}

TEST(EnginePaths, SpeciesRootingsInWorkspacesOnTwoThreadsEqualTheRootPass) {
    std::mt19937 rng(31415);
    for (int round = 0; round < 20; ++round) {
        const std::string text = randomSet(rng);
        RecordingSearch r(optionsOf(Path::sparse));
        readForScan(r, text, Path::sparse);
        using Totals = gtpspr::Heuristic::Totals;
        gtpspr::SpeciesTree& tree = *r.speciesTree;
        std::vector<gtpspr::SpeciesNode*> above;
        for (gtpspr::SpeciesNode* x : tree.nodes)
            if (x != tree.root && x->parent() != tree.root) above.push_back(x);
        std::vector<Totals> serial;
        gtpspr::ConstructionPlan start;
        start.capture(tree);
        for (gtpspr::SpeciesNode* x : above) {
            gtpspr::rerootAbove(tree, x);
            serial.push_back(r.cheapestRootingCost());
            start.restore(tree);
        }
        r.prepareRootings();
        std::vector<Totals> got(above.size());
        onTwoThreads([&](std::size_t first) {
            engine::Workspace<double> ws;
            for (std::size_t k = first; k < above.size(); k += 2) {
                r.holdSpeciesTree(ws);
                rerootAboveIn(ws, static_cast<std::int32_t>(above[k]->idx));
                got[k] = r.cheapestRootingCostIn(ws);
            }
        });
        for (std::size_t k = 0; k < above.size(); ++k) {
            EXPECT_EQ(got[k].duplications, serial[k].duplications) << text << "rooting " << k;
            EXPECT_EQ(got[k].losses, serial[k].losses) << text << "rooting " << k;
        }
    }
}

// A caterpillar over the parts, in their order: (((p0,p1),p2),...), with a
// three-way top when unrootedTop.
std::string caterpillar(const std::vector<std::string>& parts, bool unrootedTop) {
    std::string s = parts[0];
    const std::size_t last = unrootedTop ? parts.size() - 1 : parts.size();
    for (std::size_t i = 1; i < last; ++i) s = "(" + s + "," + parts[i] + ")";
    if (unrootedTop) s = "(" + s.substr(1, s.size() - 2) + "," + parts.back() + ")";
    return s;
}

// Unrooted gene trees of the kinds that stress the per-position rooting: many
// copies of few species, species missing from a tree, two-leaf trees,
// caterpillars (long relevant paths), larger trees, exact weights.
struct PerPositionKind {
    const char* name;
    int minSpecies, maxSpecies;  // species tree size
    int minLeaves, maxLeaves;    // gene tree size
    int speciesUsed;             // 0: all species may occur, else only the first that many
    bool caterpillars;           // caterpillar gene trees and species tree
};

std::string perPositionSet(std::mt19937& rng, const PerPositionKind& k) {
    auto between = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    const int species = between(k.minSpecies, k.maxSpecies);
    std::vector<std::string> names;
    for (int i = 0; i < species; ++i) names.push_back("s" + std::to_string(i));
    std::vector<std::string> order = names;
    std::shuffle(order.begin(), order.end(), rng);
    std::string text = (k.caterpillars ? caterpillar(order, false) : randomShape(rng, names, false)) + ";\n";
    const int pool = k.speciesUsed == 0 ? species : std::min(species, k.speciesUsed);
    const char* weights[] = {"", "", "[&WEIGHT=0.5]", "[&WEIGHT=2]", "[&WEIGHT=0.25]", "[&WEIGHT=3]"};
    const int trees = between(2, 5);
    for (int t = 0; t < trees; ++t) {
        std::vector<std::string> leaves;
        const int n = between(k.minLeaves, k.maxLeaves);
        for (int i = 0; i < n; ++i) leaves.push_back(names[rng() % static_cast<unsigned>(pool)]);
        const bool cat = k.caterpillars && rng() % 2 == 0;
        const std::string shape = n == 2 ? "(" + leaves[0] + "," + leaves[1] + ")"
                                  : cat  ? caterpillar(leaves, true)
                                         : randomShape(rng, leaves, true);
        text += std::string("[&U]") + weights[rng() % 6] + shape + ";\n";
    }
    // A rooted tree now and then, so that the two kinds mix in one call.
    if (rng() % 3 == 0) text += randomShape(rng, {names[0], names[1 % species], names[rng() % species]}, false) + ";\n";
    return text;
}

// Two workspaces on the same trees evaluate two different pruned subtrees at
// the same time: two threads take every other pruned node, each into its own
// workspace, and every offered position costs what the engine's own calls,
// one after another with v moved for real, gave it; with fixed rootings and
// with per-position rooting (on both region walks), on mixed inputs and on
// unrooted ones of the awkward kinds, and in gene-tree order (chosen, or
// for inexact weights); so too when the scan's base was made by several
// workers.
TEST(EnginePaths, TwoWorkspacesOnTwoThreadsEqualTheSequentialScan) {
    struct Case {
        const char* name;
        bool perPosition;
        Path path;
        int kind;  // -1: mixed rooted and unrooted sets, else a per-position kind
    };
    const PerPositionKind kinds[] = {
        {"multi-copy of few species", 4, 8, 6, 16, 3, false},
        {"caterpillars", 5, 14, 4, 14, 0, true},
        {"two and three leaves, missing species", 6, 12, 2, 3, 0, false},
    };
    const Case cases[] = {
        {"fixed rootings", false, Path::sparse, -1},
        {"per-position, mixed sets", true, Path::sparse, -1},
        {"per-position, multi-copy, every region", true, Path::everyRegion, 0},
        {"per-position, multi-copy, pruned passes", true, Path::prunedRegions, 0},
        {"per-position, caterpillars, pruned passes", true, Path::prunedRegions, 1},
        {"per-position, small trees", true, Path::sparse, 2},
        {"fixed rootings, gene-tree order", false, Path::reference, -1},
        {"fixed rootings, inexact weights", false, Path::inexact, -1},
        {"per-position, mixed sets, inexact weights", true, Path::inexact, -1},
        {"per-position, multi-copy, inexact weights", true, Path::inexact, 0},
    };
    const std::pair<const char*, const char*> models[] = {{"1", "1"}, {"3", "1"}, {"1", "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(2718);
        for (int round = 0; round < 20; ++round) {
            const std::string text = c.kind < 0 ? randomSet(rng) : perPositionSet(rng, kinds[c.kind]);
            const auto& [dupCost, lossCost] = models[static_cast<std::size_t>(round) % std::size(models)];
            RecordingSearch r(optionsOf(c.path));
            readForScan(r, text, c.path, core::CostModel::parse(dupCost, lossCost));
            struct Pruned {
                gtpspr::SpeciesNode* v;
                std::vector<double> costs;  // score and loss score of each offered position, in order
                std::vector<gtpspr::SpeciesNode*> targets;
            };
            std::vector<Pruned> pruned;
            for (gtpspr::SpeciesNode* v : r.speciesTree->nodes) {
                if (v == r.speciesTree->root) continue;
                gtpspr::SpeciesNode* s = v->getSibling();
                r.speciesTree->moveSubtree(v, r.speciesTree->root);
                r.offered.clear();
                r.computeGeneDuplications(v, c.perPosition);
                Pruned p{v, {}, {}};
                for (const RecordedPosition& o : r.offered) {
                    p.costs.push_back(o.score);
                    p.costs.push_back(o.lossScore);
                    p.targets.push_back(o.target);
                }
                pruned.push_back(p);
                r.speciesTree->moveSubtree(v, s);
            }
            std::vector<std::string> before;
            for (auto* g : r.unrootedGeneTrees) before.push_back(newickOf(*g));
            // The scan's base made on this thread, then by three workers (each
            // gene tree's layout and counts on whichever worker takes it).
            for (const bool spread : {false, true}) {
                std::vector<engine::Workspace<double>> scratch(3);
                if (spread) {
                    WorkerPool pool(3);
                    r.prepareEvaluations([&](std::size_t count, const auto& task) { pool.forEach(count, task); }, scratch);
                } else {
                    r.prepareEvaluations();
                }
                std::vector<std::vector<double>> got(pruned.size());
                std::vector<std::vector<gtpspr::SpeciesNode*>> offered(pruned.size());
                auto work = [&](std::size_t start) {
                    engine::Workspace<double>& ws = scratch[start];
                    for (std::size_t k = start; k < pruned.size(); k += 2) {
                        r.evaluateInto(ws, pruned[k].v, c.perPosition);
                        r.forEachOfferIn(ws, pruned[k].v, [&](const gtpspr::SpeciesNode& x) {
                            const auto at = static_cast<std::size_t>(ws.number[x.idx]);
                            got[k].push_back(ws.score[at]);
                            got[k].push_back(ws.lossScore[at]);
                            offered[k].push_back(r.speciesTree->nodes[x.idx]);
                        });
                    }
                };
                onTwoThreads(work);
                for (std::size_t k = 0; k < pruned.size(); ++k) {
                    const char* base = spread ? " (base by workers)" : "";
                    ASSERT_EQ(offered[k], pruned[k].targets) << text << "pruned " << k << base;
                    ASSERT_EQ(got[k], pruned[k].costs) << text << "pruned " << k << base;
                }
            }
            std::vector<std::string> after;
            for (auto* g : r.unrootedGeneTrees) after.push_back(newickOf(*g));
            EXPECT_EQ(after, before) << text;  // no gene tree rerooted
        }
    }
}

// Per position, the cost and its duplication/loss split under per-position
// rooting equal the rerooting walk's, bit for bit, at every pruned node, on
// both region walks and under cost models that weigh the two events apart
// (or leave losses out, where the cost can stay level away from the cheapest
// rootings), with the gene trees as written and held at their cheapest
// rootings (where the walk starts on most regions' cheapest rooting).
TEST(EnginePaths, PerPositionRootingEqualsTheRerootingWalk) {
    const PerPositionKind kinds[] = {
        {"multi-copy of few species", 4, 8, 6, 16, 3, false},
        {"missing species", 8, 16, 3, 10, 0, false},
        {"two and three leaves", 3, 8, 2, 3, 0, false},
        {"caterpillars", 5, 14, 4, 14, 0, true},
        {"larger trees", 10, 24, 15, 40, 0, false},
        {"many species", 30, 45, 20, 50, 0, false},
    };
    const std::pair<const char*, const char*> models[] = {{"1", "1"}, {"3", "1"}, {"1", "2.5"}, {"1", "0"},
                                                          {"2", "0.5"}, {"0", "1"}};
    std::size_t kept = 0;  // trees the check of the first ring kept at their rooting, on the default paths
    for (const PerPositionKind& k : kinds) {
        const unsigned seed = 9001;
        SCOPED_TRACE(std::string(k.name) + ", seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::size_t compared = 0;
        for (int round = 0; round < 25; ++round) {
            const std::string text = perPositionSet(rng, k);
            const auto& [dupCost, lossCost] = models[static_cast<std::size_t>(round) % std::size(models)];
            SCOPED_TRACE(std::string("costs ") + dupCost + "/" + lossCost);
            const core::CostModel model = core::CostModel::parse(dupCost, lossCost);
            for (const bool held : {false, true}) {
                const Scan reference = scanAll(text, Path::reference, true, model, held);
                for (Path path : {Path::sparse, Path::scanBase, Path::everyRegion, Path::prunedRegions}) {
                    const Scan fast = scanAll(text, path, true, model, held);
                    ASSERT_EQ(fast.costs, reference.costs) << text << "path " << static_cast<int>(path) << " held " << held;
                    ASSERT_EQ(fast.missedRegions, 0u) << text;
                    EXPECT_EQ(fast.trees, reference.trees) << text;
                    if (path == Path::everyRegion || path == Path::prunedRegions || model.lossUnits == 0)
                        ASSERT_EQ(fast.startKept, 0u) << text;
                    else
                        kept += fast.startKept;
                }
                compared += reference.costs.size();
            }
        }
        EXPECT_GT(compared, 100u);  // the inputs leave positions to compare
    }
    EXPECT_GT(kept, 100u);  // the check kept trees at their rooting, and walked the others
}

// Whole searches of each kind, with both rerooting modes and three seeds,
// give the same trees and score on the sparse evaluation as on the reference
// passes.
TEST(EnginePaths, WholeSearchesEqualTheReferencePath) {
    using Options = engine::EngineOptions;
    const std::function<std::unique_ptr<gtpspr::Search>(const Options&)> searches[] = {
        [](const Options& o) { return std::make_unique<gtpspr::SimpleHeuristicRandom>(o); },
        [](const Options& o) { return std::make_unique<gtpspr::AdvancedHeuristic>(o); },
        [](const Options& o) { return std::make_unique<gtpspr::BioHeuristic>(20, 3, o); },
    };
    std::mt19937 rng(77);
    const PerPositionKind kind{"search input", 7, 10, 4, 18, 0, false};
    const std::string inputs[] = {perPositionSet(rng, kind), perPositionSet(rng, kind)};
    auto run = [](gtpspr::Search& search, const std::string& text, ReRoot reroot, unsigned seed) {
        quiet = true;
        interruptFlag = 0;
        std::srand(seed);
        readSet(search, text);
        std::ostringstream out;
        search.run(out, reroot);
        return out.str() + " score " + std::to_string(search.getCurrentScore());
    };
    for (const std::string& text : inputs)
        for (std::size_t kindIndex = 0; kindIndex < std::size(searches); ++kindIndex)
            for (ReRoot reroot : {opt, all})
                for (unsigned seed = 1; seed <= 3; ++seed) {
                    auto reference = searches[kindIndex](engine::TestSeam::referencePasses());
                    const std::string expected = run(*reference, text, reroot, seed);
                    for (bool pruned : {false, true}) {
                        auto fast = searches[kindIndex](engine::TestSeam::regionPasses(pruned));
                        EXPECT_EQ(run(*fast, text, reroot, seed), expected) << text << "search " << kindIndex
                                                                            << " reroot " << reroot << " seed "
                                                                            << seed << " pruned " << pruned;
                    }
                }
}

TEST(EnginePaths, InexactWeightsTakeTheReferencePath) {
    // 0.1 is not a multiple of a power of two: sums would depend on their
    // order, so the engine keeps the gene-tree order of additions.
    RecordingSearch r;
    quiet = true;
    readSet(r, "((a,b),c);\n[&WEIGHT=0.1]((a,c),b);\n[&WEIGHT=0.3](a,b);\n");
    r.createLeafMapping();
    gtpspr::SpeciesNode* c = r.speciesTree->leaves[2];
    r.computeGeneDuplications(c, false);
    ASSERT_EQ(r.offered.size(), 3u);
    // ((a,c),b) on ((a,b),c) costs 1 + 3 once every position gives it back.
    EXPECT_DOUBLE_EQ(r.offered[0].score + r.offered[0].lossScore, 0.4);
}

// computeBestRooting's one-pass choice equals the choice of the rerooting
// rerooting walk it stands in for.
TEST(EnginePaths, BestRootingEqualsTheRerootingWalk) {
    const unsigned seed = 5150;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 60; ++round) {
        const std::string text = randomSet(rng);
        quiet = true;
        auto rootings = [&](bool byWalk) {
            RecordingSearch r;
            std::srand(3);
            readSet(r, text);
            r.createLeafMapping();
            if (!byWalk) {
                r.computeBestRooting();
            } else {
                r.speciesTree->numberTree();
                r.speciesTree->preprocessLCA();
                for (auto* g : r.unrootedGeneTrees) {
                    if (g->root->isLeaf()) continue;
                    r.mapGeneTree(*g, true);
                    engine::buildRelevantTree(r.speciesTree->root, *g, false);
                    const double w = g->weight;
                    gtpspr::GeneNodeUnrooted* c0 = g->root->child(0);
                    gtpspr::GeneNodeUnrooted* c1 = g->root->child(1);
                    engine::TestSeam::Rooting<gtpspr::GeneNodeUnrooted, double> best{
                        r.countDuplications(*g) * w + engine::lossCount<false>(*g) * w, c0, c1};
                    engine::TestSeam::rerootingWalk(r, *g, c0, best);
                    engine::TestSeam::rerootingWalk(r, *g, c1, best);
                    g->reroot(best.upper, best.lower);
                    engine::resetRelevantTree(r.speciesTree->root);
                }
                r.speciesTree->releaseLCA();
            }
            std::vector<std::string> out;
            for (auto* g : r.unrootedGeneTrees) out.push_back(newickOf(*g));
            return out;
        };
        EXPECT_EQ(rootings(false), rootings(true)) << text;
    }
}

}  // namespace
