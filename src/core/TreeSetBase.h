// A species tree with its gene trees, as each reconciling phase holds them,
// and the reconciliation operations written once for all phases:
// reading a tree set, leaf mapping, LCA mappings (rooted, unrooted directed,
// secondary), duplication counting and the border-node counters.
//
// A phase supplies a traits struct `Phase` with its node and tree types and:
//   Cost                   the cost type of the engine (double, unsigned, ...)
//   static constexpr Reader reader        which reader rules apply
//   static constexpr bool nullNeutral     gene leaves of species not (yet) in
//                                         the species tree map to null, and a
//                                         null mapping is neutral in an LCA
//   static constexpr bool colors          species nodes carry constraint colours
#pragma once

#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/Events.h"
#include "core/GeneTrees.h"
#include "core/Settings.h"
#include "tree/Globals.h"
#include "tree/Input.h"
#include "tree/OwningList.h"
#include "tree/WorkerPool.h"

enum class Reader {
    search,    // species tree first; markers and weights; progress lines
    report,    // species tree first; markers, no weights; silent
    leafAdd,   // gene trees only, all rooted; the total line only
};

// The marker comments in front of one gene tree.
struct GeneTreeMarkers {
    bool rooted = true;
    double weight = 1.0;
    bool weighted = false;  // a weight marker is there (read or not)
    bool rootingMarked = false;  // "[&U]" or "[&R]" is there
};

// Reads the comments in front of a gene tree: "[&U]", "[&R]" and a comment
// containing "[&WEIGHT=" followed by a number.  The last marker of each kind
// wins; other comments are ignored.  Without a rooting marker a tree is
// rooted, or unrooted when unrootedByDefault (-U).
// Every reader checks the weights the same
// way, whether or not its phase uses them: a weight that is not a number or not
// greater than 0 is an error naming its position in the file.
GeneTreeMarkers readGeneTreeMarkers(Input& input);

// Shortest text of a double in the default stream format (6 significant digits).
std::string formatDouble(double value);

template <class Phase>
class TreeSetBase {
public:
    using SpeciesNode = typename Phase::SpeciesNode;
    using NamedSpeciesNode = typename Phase::NamedSpeciesNode;
    using SpeciesTree = typename Phase::SpeciesTree;
    using GeneNodeRooted = typename Phase::GeneNodeRooted;
    using GeneTreeRooted = typename Phase::GeneTreeRooted;
    using GeneNodeUnrooted = typename Phase::GeneNodeUnrooted;
    using GeneTreeUnrooted = typename Phase::GeneTreeUnrooted;

    std::unique_ptr<SpeciesTree> speciesTree;
    OwningList<GeneTreeRooted> rootedGeneTrees;
    OwningList<GeneTreeUnrooted> unrootedGeneTrees;
    // Whether readTrees tells what it read (unless quiet).  A run whose input
    // is read by two phases has only the first say it.
    bool announceReading = true;
    // New whenever the gene leaves' species may have changed (a leaf
    // mapping, a species tree read).
    std::uint64_t leafMappingStamp = nextShapeStamp();

    TreeSetBase() = default;

    // The gene trees taken rooted ones first: the number of them, and
    // f(tree k) (a GeneTreeRooted* below rootedGeneTrees.size(), else the
    // GeneTreeUnrooted* that many further on), f's result.
    std::size_t geneTreeCount() const { return rootedGeneTrees.size() + unrootedGeneTrees.size(); }
    template <class F>
    decltype(auto) withGeneTree(std::size_t k, F&& f) const {
        const std::size_t rooted = rootedGeneTrees.size();
        if (k < rooted) return f(rootedGeneTrees[k]);
        return f(unrootedGeneTrees[k - rooted]);
    }
    TreeSetBase(const TreeSetBase&) = delete;
    TreeSetBase& operator=(const TreeSetBase&) = delete;
    virtual ~TreeSetBase() = default;

    // Destroys every gene tree, spread by forEach(count, task) as
    // WorkerPool::forEach (a set of many trees takes a while to free): the
    // set holds none.
    template <class ForEach>
    void clearGeneTrees(ForEach&& forEach) {
        rootedGeneTrees.clearWith(forEach);
        unrootedGeneTrees.clearWith(forEach);
    }

    // Reads the whole remaining text: the species tree (search and report
    // phases), then the gene trees with their markers.  A family name written
    // in front of a gene tree ("OG0000000: (...);") is kept in the tree's
    // familyName (empty when none).  Returns the number of gene trees; ends
    // the process on any error.
    int readTrees(Input& input) {
        startReading(input);
        ReadSummary summary;
        return finishReading(input, summary);
    }

    // readTrees of the whole of text.  With a pool of several workers the
    // gene trees are read on the workers, each statement on its own, and
    // taken in input order, where that gives the very trees, lines and
    // errors of reading on one thread: every gene tree binary and read
    // without error (else the text is read again on this thread, which tells
    // the errors and warnings as ever).
    int readTrees(const std::string& text, WorkerPool* pool) {
        if (pool != nullptr && pool->size() > 1)
            if (const std::optional<int> count = readTreesOnWorkers(text, *pool)) return *count;
        std::istringstream stream(text);
        Input input(&stream, 1, 1);
        return readTrees(input);
    }

    // Reads one species tree (the next tree of input) in place of the one
    // held: unary nodes spliced out, constraint colours given.  The gene
    // trees must be mapped again (createLeafMapping).
    void readSpeciesTree(Input& input) {
        leafMappingStamp = nextShapeStamp();
        speciesTree = std::make_unique<SpeciesTree>();
        if (!speciesTree->readTree(input)) fatalError("missing input for species tree " + input.getLastPos());
        speciesTree->suppressUnaryNodes();
        if constexpr (Phase::colors) {
            unsigned color = speciesTree->root->color;
            speciesTree->colorSpeciesTreeByConstraintsDFS(speciesTree->root, color);
        }
    }
    void replaceSpeciesTree(const std::string& text) {
        std::istringstream stream(text);
        Input input(&stream, 1, 1);
        readSpeciesTree(input);
    }

    // True when some gene tree weighs other than 1.
    bool weighted() const {
        auto differs = [](const auto& trees) {
            for (const auto* g : trees)
                if (g->weight != 1.0) return true;
            return false;
        };
        return differs(rootedGeneTrees) || differs(unrootedGeneTrees);
    }

    // Maps every gene leaf to the species leaf of the same name.  Search and
    // report phases: an unknown species is an error, and species no gene tree
    // contains are removed from the species tree with a warning.  Leaf-adding
    // phase: species not (yet) in the tree map to null.
    void createLeafMapping() {
        createLeafMapping([](std::size_t count, auto&& task) {
            for (std::size_t k = 0; k < count; ++k) task(k, 0);
        });
    }

    // The same, the gene trees' leaves mapped by forEach(count, task) as
    // refreshFlat takes it (search and report phases; the leaf-adding phase
    // maps on this thread): the same mapping, error and warnings.
    template <class ForEach>
    void createLeafMapping(ForEach&& forEach) {
        leafMappingStamp = nextShapeStamp();
        if constexpr (Phase::nullNeutral) {
            mapLeavesBySpeciesId();
            return;
        } else {
            std::unordered_map<const std::string*, NamedSpeciesNode*>& byName = nameMap;
            byName.clear();
            for (NamedSpeciesNode* leaf : speciesTree->leaves)
                if (!byName.emplace(leaf->nameKey(), leaf).second)
                    fatalError("\"" + leaf->getName() + "\" is not a unique species");
            // Each gene tree on its own; the first leaf in input order (rooted
            // trees first) of a species not in the tree is the error.
            const std::size_t count = geneTreeCount();
            // By species node (idx).
            std::vector<unsigned char> covered(speciesTree->nodes.size(), 0);
            std::atomic<std::size_t> firstUnknown{count};
            forEach(count, [&](std::size_t k, int) {
                auto map = [&](auto* t) {
                    for (auto* leaf : t->leaves) {
                        auto it = byName.find(leaf->nameKey());
                        if (it == byName.end()) {
                            std::size_t seen = firstUnknown.load(std::memory_order_relaxed);
                            while (k < seen && !firstUnknown.compare_exchange_weak(seen, k)) {
                            }
                            return;
                        }
                        leaf->currentMapping() = it->second;
                        std::atomic_ref<unsigned char>(covered[it->second->idx])
                            .store(1, std::memory_order_relaxed);
                    }
                };
                withGeneTree(k, map);
            });
            if (const std::size_t k = firstUnknown.load(); k < count) {
                auto fail = [&](auto* t) {
                    for (auto* leaf : t->leaves)
                        if (byName.find(leaf->nameKey()) == byName.end())
                            fatalError("species \"" + leaf->getName() + "\" is not covered in the species tree");
                };
                withGeneTree(k, fail);
            }
            std::vector<NamedSpeciesNode*> uncovered;
            for (NamedSpeciesNode* leaf : speciesTree->leaves)
                if (!covered[leaf->idx]) uncovered.push_back(leaf);
            for (NamedSpeciesNode* leaf : uncovered) {
                countedWarning("species not covered by any gene tree, ignored",
                               "species \"" + leaf->getName() + "\" is not covered by any gene tree - species ignored");
                if (leaf->parent() != nullptr) speciesTree->deleteLeafNode(leaf);
            }
            writeWarningCounts();
        }
    }

    // Mapping of a rooted gene node, memoised in the node.  Callers clear the
    // internal mappings first (clearMappings) and call it on the root.
    SpeciesNode*& getLCA(GeneNodeRooted*& node) {
        SpeciesNode*& m = node->mapping;
        if (m != nullptr || node->isLeaf()) return m;
        SpeciesNode* a = getLCA(node->child(0));
        SpeciesNode* b = node->child(1) != nullptr ? getLCA(node->child(1)) : a;
        m = combine(a, b);
        return m;
    }

    // Directed mapping of an unrooted gene node with `from` as its parent.
    SpeciesNode*& getLCA(GeneNodeUnrooted* node, GeneNodeUnrooted* from) {
        const int i = node->slotOf(from);
        if (i < 0) fatalError("direction not found in getMappingDirected");
        SpeciesNode*& m = node->mappings[i];
        if (m != nullptr) return m;
        GeneNodeUnrooted* first = node->neighbours[i == 0 ? 1 : 0];
        GeneNodeUnrooted* second = node->neighbours[i == 2 ? 1 : 2];
        if (first == nullptr && second == nullptr) return m;  // a leaf: its species is its mapping
        SpeciesNode* result;
        if (first == nullptr)
            result = getLCA(second, node);
        else if (second == nullptr)
            result = getLCA(first, node);
        else
            result = combine(getLCA(first, node), getLCA(second, node));
        m = result;
        return m;
    }

    // Clears the mappings of all internal nodes and maps the tree in its
    // current rooting.  For unrooted trees with allDirections, every directed
    // mapping of every edge is filled as well (valid under every rerooting).
    void mapGeneTree(GeneTreeRooted& g) {
        for (GeneNodeRooted* n : g.nodes)
            if (!n->isLeaf()) n->mapping = nullptr;
        getLCA(g.root);
    }
    void mapGeneTree(GeneTreeUnrooted& g, bool allDirections) {
        for (GeneNodeUnrooted* n : g.nodes)
            if (!n->isLeaf()) n->clearMapping();
        getLCA(g.root, nullptr);
        if (allDirections)
            for (GeneNodeUnrooted* leaf : g.leaves)
                if (leaf->parent() != nullptr) getLCA(leaf->parent(), leaf);
    }

    // Adds the duplications among the internal nodes of node's subtree.
    template <class GeneNode, class Count>
    void getScoreDFS(Count& count, GeneNode*& node) {
        if (node->isLeaf()) return;
        if (isDuplication(node)) ++count;
        GeneNode*& c0 = node->child(0);
        GeneNode*& c1 = node->child(1);
        if constexpr (Phase::nullNeutral) {
            if (c0->currentMapping() != nullptr) getScoreDFS(count, c0);
            if (c1->currentMapping() != nullptr) getScoreDFS(count, c1);
        } else {
            getScoreDFS(count, c0);
            getScoreDFS(count, c1);
        }
    }

    template <class GeneNode>
    static bool isDuplication(GeneNode* node) {
        SpeciesNode* m = node->currentMapping();
        SpeciesNode* m0 = node->child(0)->currentMapping();
        SpeciesNode* m1 = node->child(1)->currentMapping();
        if constexpr (Phase::nullNeutral) {
            // A side of no placed species leaves the node as it is.
            return m != nullptr && m0 != nullptr && m1 != nullptr && core::isDuplication(m, m0, m1);
        } else {
            return core::isDuplication(m, m0, m1);
        }
    }

    // Duplications of a whole tree in its current rooting.
    template <class GeneTree>
    unsigned countDuplications(GeneTree& g) {
        unsigned d = 0;
        if (g.root != nullptr && (!Phase::nullNeutral || g.root->currentMapping() != nullptr)) getScoreDFS(d, g.root);
        return d;
    }

protected:
    std::unordered_map<const std::string*, NamedSpeciesNode*> nameMap;

    // Leaf mapping of a growing species tree, called for every evaluation:
    // each gene leaf gets a dense id of its species name once, so a mapping
    // is one array read.  O(gene leaves + species leaves) per call.
    std::unordered_map<const std::string*, std::int32_t> speciesIdOf;
    std::vector<NamedSpeciesNode*> bySpeciesId;
    bool speciesIdsAssigned = false;

    void mapLeavesBySpeciesId() {
        auto forEachLeaf = [&](auto&& fn) {
            for (auto* t : rootedGeneTrees)
                for (auto* leaf : t->leaves) fn(leaf);
            for (auto* t : unrootedGeneTrees)
                for (auto* leaf : t->leaves) fn(leaf);
        };
        if (!speciesIdsAssigned) {
            forEachLeaf([&](auto* leaf) {
                leaf->speciesId =
                    speciesIdOf.emplace(leaf->nameKey(), static_cast<std::int32_t>(speciesIdOf.size())).first->second;
            });
            speciesIdsAssigned = true;
        }
        bySpeciesId.assign(speciesIdOf.size(), nullptr);
        nameMap.clear();
        for (NamedSpeciesNode* leaf : speciesTree->leaves) {
            auto it = speciesIdOf.find(leaf->nameKey());
            const bool duplicate = it != speciesIdOf.end() ? bySpeciesId[it->second] != nullptr
                                                          : !nameMap.emplace(leaf->nameKey(), leaf).second;
            if (duplicate) fatalError("\"" + leaf->getName() + "\" is not a unique species");
            if (it != speciesIdOf.end()) bySpeciesId[it->second] = leaf;
        }
        forEachLeaf([&](auto* leaf) { leaf->currentMapping() = bySpeciesId[leaf->speciesId]; });
    }

    // LCA of two mappings; with nullNeutral a null side is neutral.
    SpeciesNode* combine(SpeciesNode* a, SpeciesNode* b) {
        if constexpr (Phase::nullNeutral) {
            if (a == nullptr) return b;
            if (b == nullptr) return a;
        }
        return speciesTree->lca(a, b);
    }

private:
    // What the gene trees read hold, as marked in the input (the leaf-adding
    // phase reads every tree as rooted and no weights).
    struct ReadSummary {
        std::size_t rooted = 0, unrooted = 0, weighted = 0, leaves = 0;
        std::unordered_set<const std::string*> species;
    };

    template <class Trees, class Markers>
    bool readGeneTree(Input& input, const Markers& markers, Trees& list, ReadSummary& summary) {
        using GeneTree = std::remove_pointer_t<typename Trees::value_type>;
        auto owned = std::make_unique<GeneTree>();
        owned->weight = markers.weight;
        if (!owned->readTree(input)) return false;
        owned->suppressUnaryNodes();
        addGeneTree(std::move(owned), markers, list, summary);
        return true;
    }

    // A gene tree read, appended to list: its input position, the summary,
    // the verbose line.
    template <class Trees, class Markers, class GeneTree>
    void addGeneTree(std::unique_ptr<GeneTree> owned, const Markers& markers, Trees& list, ReadSummary& summary) {
        owned->inputIndex = static_cast<int>(rootedGeneTrees.size() + unrootedGeneTrees.size());
        GeneTree* tree = list.add(std::move(owned));
        ++(markers.rooted ? summary.rooted : summary.unrooted);
        if (markers.weighted) ++summary.weighted;
        summary.leaves += tree->leaves.size();
        for (auto* leaf : tree->leaves) summary.species.insert(leaf->nameKey());
        if (Phase::reader != Reader::report && verbose && announceReading && !quiet) {
            progress() << (markers.rooted ? "Rooted" : "Unrooted") << " input gene tree of " << tree->leaves.size()
                       << " leaves";
            if (tree->weight != 1.0) progress() << " (weight " << formatDouble(tree->weight) << ")";
            progress() << std::endl;
        }
    }

    // The species tree of the phases that read one (the first tree of
    // input), told when searching; an empty one for the leaf-adding phase.
    void startReading(Input& input) {
        if constexpr (Phase::reader != Reader::leafAdd) {
            readSpeciesTree(input);
            if (Phase::reader == Reader::search && !quiet)
                progress() << "Input species tree of " << speciesTree->leaves.size() << " leaves" << std::endl;
        } else {
            speciesTree = std::make_unique<SpeciesTree>();
        }
    }

    // The gene trees from input on, after those of summary, and the lines
    // that tell what was read.
    int finishReading(Input& input, ReadSummary& summary) {
        constexpr Reader reader = Phase::reader;
        for (;;) {
            const GeneTreeMarkers markers = readGeneTreeMarkers(input);
            const bool read = markers.rooted || reader == Reader::leafAdd
                                  ? readGeneTree(input, markers, rootedGeneTrees, summary)
                                  : readGeneTree(input, markers, unrootedGeneTrees, summary);
            if (!read) break;
        }
        const std::size_t total = rootedGeneTrees.size() + unrootedGeneTrees.size();
        if (total == 0) fatalError("missing input for gene trees " + input.getLastPos());
        writeWarningCounts();
        if (reader != Reader::report && announceReading && !quiet)
            progress() << "Read " << groupDigits(total) << " gene trees (" << groupDigits(summary.rooted)
                       << " rooted, " << groupDigits(summary.unrooted) << " unrooted, "
                       << groupDigits(summary.weighted) << " weighted): " << groupDigits(summary.leaves)
                       << " leaves, " << groupDigits(summary.species.size()) << " species" << std::endl;
        return static_cast<int>(total);
    }

    // One gene tree statement read on a worker: nothing told, nothing
    // drawn; empty trees when the statement is not one whole binary gene
    // tree read without error.
    struct ReadOnWorker {
        GeneTreeMarkers markers;
        std::unique_ptr<GeneTreeRooted> rooted;
        std::unique_ptr<GeneTreeUnrooted> unrooted;
    };

    template <class GeneTree>
    static std::unique_ptr<GeneTree> readQuietly(Input& input, double weight) {
        auto owned = std::make_unique<GeneTree>();
        owned->weight = weight;
        owned->warnMultifurcations = false;  // a multifurcating tree is read again, in order, and told there
        if (!owned->parseTree(input) || !owned->parsedBinary()) return nullptr;
        owned->buildTree();
        owned->tempNodes.clear();
        owned->suppressUnaryNodes();
        char c;
        if (input.nextChar(c)) return nullptr;  // more after the ";"
        return owned;
    }

    std::optional<int> readTreesOnWorkers(const std::string& text, WorkerPool& pool) {
        constexpr Reader reader = Phase::reader;
        const std::vector<TextStatement> statements = splitStatements(text);
        const std::size_t first = reader == Reader::leafAdd ? 0 : 1;  // the first gene tree statement
        const std::size_t rest = statements.size() - 1;                // the text after the last ";"
        if (rest < first + 2 * static_cast<std::size_t>(pool.size())) return std::nullopt;
        std::vector<ReadOnWorker> read(rest - first);
        std::atomic<bool> failed{false};
        pool.forEach(read.size(), [&](std::size_t i, int) {
            if (failed.load(std::memory_order_relaxed)) return;
            try {
                StatementInput statement(text, statements[first + i]);
                Input& input = statement.input();
                ReadOnWorker& r = read[i];
                r.markers = readGeneTreeMarkers(input);
                const bool ok = r.markers.rooted || reader == Reader::leafAdd
                                    ? (r.rooted = readQuietly<GeneTreeRooted>(input, r.markers.weight)) != nullptr
                                    : (r.unrooted = readQuietly<GeneTreeUnrooted>(input, r.markers.weight)) != nullptr;
                if (!ok) failed = true;
            } catch (const FatalError&) {
                failed = true;
            }
        });
        if (failed) return std::nullopt;
        {
            StatementInput statement(text, statements[0]);
            startReading(statement.input());
        }
        ReadSummary summary;
        for (ReadOnWorker& r : read) {
            if (r.rooted != nullptr)
                addGeneTree(std::move(r.rooted), r.markers, rootedGeneTrees, summary);
            else
                addGeneTree(std::move(r.unrooted), r.markers, unrootedGeneTrees, summary);
        }
        // What follows the last ";", as on one thread.
        StatementInput after(text, statements[rest]);
        return finishReading(after.input(), summary);
    }
};
