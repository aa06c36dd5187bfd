// What a reported species tree says beyond its cost: where the duplications
// and losses sit on it, how strongly the criterion supports each branch, and
// the reconciled gene trees.
//
// Placement.  A duplication g sits on its species node M(g).  Losses are read
// off the relevant tree of g's gene tree (the species tree restricted to the
// gene tree's species): below a gene node mapped to t, the lineage towards a
// child mapped to u passes every relevant node strictly between t and u (and
// t itself when the node is a duplication); at each such node w the lineage
// is lost in w's other relevant child x, and that loss sits on the branch
// above x.  The counts per gene tree are those of the report.
//
// Support of the branch above an internal non-root node v, with v's children
// A and B and v's sibling C: the tree ((A,B),C) is compared with ((A,C),B)
// (B and C swapped) and ((B,C),A) (A and C swapped).  Only gene trees with
// species in each of A, B and C can tell the three apart (the cost of a gene
// tree depends only on the species tree restricted to its species); they
// vote for their cheapest resolution, ties split equally.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "genedupreport/FlatGenes.h"
#include "genedupreport/GeneSpecies.h"
#include "genedupreport/Report.h"
#include "tree/WorkerPool.h"

namespace genedupreport {

struct NodeEvents {
    std::uint64_t duplications = 0;
    std::uint64_t losses = 0;
    double weightedDuplications = 0;
    double weightedLosses = 0;
};

struct BranchSupport {
    bool defined = false;             // an internal branch (internal node, not the root)
    double costIncrease[2] = {0, 0};  // weighted total cost of each alternative minus the tree's
    double votes[3] = {0, 0, 0};      // the tree's resolution, then the two alternatives
    unsigned voters = 0;              // gene trees with species on all three sides

    // Share of the votes of resolution i; 0 without voters.
    double share(int i) const { return voters == 0 ? 0.0 : votes[i] / voters; }

    // One more voter, of weight w, costing cost[r] (in units) in resolution
    // r: its vote goes to the cheapest, split among ties.
    void addVoter(const std::uint64_t (&cost)[3], double w, const core::CostModel& model) {
        ++voters;
        const std::uint64_t best = std::min({cost[0], cost[1], cost[2]});
        const int winners = (cost[0] == best) + (cost[1] == best) + (cost[2] == best);
        for (int r = 0; r < 3; ++r)
            if (cost[r] == best) votes[r] += 1.0 / winners;
        for (int r = 0; r < 2; ++r)
            costIncrease[r] += w * model.inModel(static_cast<double>(cost[r + 1]) - static_cast<double>(cost[0]));
    }
};

class Annotation {
public:
    // The report must have counted (createReportInComment or
    // computeGeneDuplications with rerooting): gene trees at their chosen
    // rooting, mappings set.  The gene trees are copied into flat arrays
    // when first needed and read from the copy after: they and their
    // mappings must stay as they are while the annotation is used.  Gene
    // tree weights are read from the trees.  With `shared`, whatever asks
    // for more than one thread runs on its workers (the run's pool, already
    // started); else the annotation starts workers of its own.
    explicit Annotation(Report& report, WorkerPool* shared = nullptr);

    Report& report;
    std::vector<SpeciesNode*> preorder;     // species nodes, root first; node number = position + 1
    std::vector<int> number;                // by idx: the node number
    std::vector<NodeEvents> events;         // by idx
    std::vector<BranchSupport> support;     // by idx; empty until computeSupport
    std::vector<double> bootstrap;          // by idx: clade frequency; empty when not computed

    // Duplications and losses per species node, summed over the gene trees,
    // the gene trees spread over `threads` threads (the same sums for any
    // count).
    void computeEvents(int threads = 1);
    // Both alternatives of every internal branch, scored on every gene tree
    // that can tell them apart, the gene trees spread over `threads`
    // threads (the same numbers for any count).  Leaves the species tree and
    // the mappings as they were.
    void computeSupport(int threads = 1);

    // Name of a species node: a leaf's (or labelled node's) name, else "n"
    // and its node number.
    const std::string& label(SpeciesNode* x) const { return labels[x->idx]; }
    // The species below x, sorted, comma-separated.
    std::string clade(SpeciesNode* x) const;

    // The events table: a header line (when header), then one line per node
    // in node-number order, the tree index in the first column.
    void writeTable(std::ostream& out, int treeIndex, bool header) const;
    static void writeTableHeader(std::ostream& out, bool withSupport, bool withBootstrap);
    // The species tree in NHX with events (and support) on every node.
    void writeAnnotatedTree(std::ostream& out) const;
    // Every gene tree in input order, NHX with S= and D=Y/N on every node;
    // the texts made on `threads` threads, written in order.
    void writeReconciledTrees(std::ostream& out, int threads = 1) { writeReconciled(&out, nullptr, threads); }
    // The species tree and every reconciled gene tree in recPhyloXML, made
    // as the reconciled trees are.
    void writeRecPhyloXml(std::ostream& out, int threads = 1) { writeReconciled(nullptr, &out, threads); }
    // Both at once, where the stream is not null, from one pass over each
    // gene tree.
    void writeReconciled(std::ostream* nhx, std::ostream* xml, int threads = 1);
    // The same bytes, but on more than one thread, when the texts are small
    // enough to hold (up to kHeldNodes gene nodes, and in recPhyloXML gene
    // nodes and losses together): they are made now on the workers, and
    // each stream is written by a thread of its own, from the first piece
    // made on, while the caller goes on (events, support and their outputs
    // on the same workers); finishReconciled waits for the writers.  Else,
    // and on one thread, as writeReconciled, before this returns.  The
    // streams must be written by nothing else until finishReconciled.
    void startReconciled(std::ostream* nhx, std::ostream* xml, int threads);
    // Waits for the writers of startReconciled, if any; an error of theirs
    // is thrown here.  Also done, errors dropped, by the destructor.
    void finishReconciled();
    static constexpr std::size_t kHeldNodes = std::size_t(1) << 20;
    ~Annotation();
    Annotation(const Annotation&) = delete;
    Annotation& operator=(const Annotation&) = delete;

private:
    std::vector<std::string> labels;     // by idx: label()
    std::unique_ptr<FlatGenes> flat;     // made on first use

    // By gene tree (rooted ones first, as the report holds them): its weight
    // and its cost in units of the cost model, read from the trees in one
    // pass, so that the sums over the trees find them side by side.
    struct GeneTotals {
        double weight;
        std::uint64_t costUnits;
    };
    std::vector<GeneTotals> geneTotals() const;

    // The flat copy of the gene trees, made on `threads` threads the first time.
    const FlatGenes& flatGenes(int threads);
    WorkerPool* shared;                  // the caller's pool, or null
    std::unique_ptr<WorkerPool> pool;    // made for the first count of threads asked for, kept for the same
    int poolAsked = 0;

    // The pool of `threads` workers (at least 1): the shared one, when
    // given, for more than one.
    WorkerPool& workers(int threads) {
        threads = std::max(threads, 1);
        if (shared != nullptr && threads > 1) return *shared;
        if (pool == nullptr || poolAsked != threads) {
            pool = std::make_unique<WorkerPool>(threads);
            poolAsked = threads;
        }
        return *pool;
    }

    // work(worker, i) for every i in 0 .. n - 1 on up to `threads` workers
    // (worker < threads), in consecutive blocks of `block` items: after each
    // block, done(from, to) on the calling thread for its items from .. to -
    // 1, so that results kept per item come out in order.
    template <class Work, class Done>
    void inBlocks(std::size_t n, std::size_t block, int threads, Work&& work, Done&& done) {
        WorkerPool& p = workers(threads);
        for (std::size_t from = 0; from < n; from += block) {
            const std::size_t to = std::min(n, from + block);
            p.forEach(to - from, [&](std::size_t i, int worker) { work(static_cast<std::size_t>(worker), from + i); });
            done(from, to);
        }
    }

    // The gene trees in input order (inputIndex; ties, as when the indices
    // were never set, rooted before unrooted), by position among the rooted
    // then the unrooted trees.
    std::vector<std::size_t> inputOrder() const;
    // textOf(tree, texts, worker) appends the texts of every gene tree in
    // input order, texts[i] for outs[i]; they are made on the workers in pieces of
    // consecutive trees and written in order while later pieces are made.
    // reserve(nodes, texts) is called first for each piece, with its number
    // of gene nodes.
    template <class Reserve, class TextOf>
    void writeInInputOrder(const std::vector<std::ostream*>& outs, int threads, Reserve&& reserve, TextOf&& textOf);
    // The gene trees in input order cut into pieces of consecutive trees of
    // about the same number of gene nodes, several per worker of `threads`:
    // piece i is order[starts[i]] .. order[starts[i + 1] - 1].
    struct Pieces {
        std::vector<std::size_t> order, starts;
        std::size_t nodes = 0;  // gene nodes in all
        std::size_t count() const { return starts.size() - 1; }
        std::size_t nodesIn(std::size_t piece, const FlatGenes& genes) const {
            std::size_t n = 0;
            for (std::size_t k = starts[piece]; k < starts[piece + 1]; ++k) n += genes[order[k]].size;
            return n;
        }
    };
    Pieces inputPieces(int threads, std::size_t smallest, std::size_t largest);
    // The texts of writeReconciled between the recPhyloXML's head and tail,
    // piece by piece, both formats (where asked for) from one pass.
    // (on worker `worker` of the pool the texts are made on)
    void appendReconciledTexts(const FlatGenes::Tree& g, std::string* texts, bool nhx, bool xml, int worker);
    void reserveReconciled(std::string* texts, std::size_t nodes, bool nhx, bool xml) const;
    void writeRecPhyloXmlHead(std::ostream& xml) const;

    // The writers of startReconciled and what they write: each piece as
    // soon as it is made.
    std::vector<std::string> heldTexts;          // piece i's text for stream s at i * streams + s
    std::vector<char> heldMade;                  // by piece, under heldLock
    bool heldFailed = false;                     // the making stopped, under heldLock
    std::mutex heldLock;
    std::condition_variable heldReady;
    std::vector<std::thread> writers;
    std::vector<std::exception_ptr> writerErrors;  // by writer
    void stopWriters();

    // The fixed parts of the reconciled trees' texts, by species node idx.
    struct ReconciledTexts {
        // NHX: what follows a leaf's name ("[&&NHX:S=", the label, "]"), and
        // what closes an internal node (")", the same, ":D=N]" at 2 x idx,
        // ":D=Y]" at 2 x idx + 1).
        std::vector<std::string> nhxLeaf, nhxInternal;
        // recPhyloXML: a gene node's clade opened with its event (speciation,
        // duplication); a lost lineage's speciation at a node, and its loss
        // in a node; the part of a leaf's clade between its two names.
        std::vector<std::string> speciation, duplication, lossAt, lossIn, leafAt;
        // Room to reserve per gene node for a piece's text, so that it
        // seldom grows and is copied (three times the longest fixed part:
        // the names and the losses vary; room never touched costs no
        // memory).
        std::size_t nhxPerNode = 0, xmlPerNode = 0;
    };
    ReconciledTexts reconciledTexts;
    void makeReconciledTexts();

    void appendReconciled(std::string& text, const FlatGenes::Tree& g) const;
    // relevant: the worker's scratch for g's relevant tree.
    void appendRecGeneTree(std::string& text, const FlatGenes::Tree& g, GeneSpecies& relevant) const;
    // By worker: the relevant tree of the gene tree whose recPhyloXML text
    // it makes (made on first use), while a RelevantTrees lives: the LCA
    // tables they are built with are held as long.
    std::vector<std::unique_ptr<GeneSpecies>> relevantTrees;
    struct RelevantTrees {
        RelevantTrees(Annotation& annotation, bool xml, std::size_t workers);
        ~RelevantTrees();
        RelevantTrees(const RelevantTrees&) = delete;
        RelevantTrees& operator=(const RelevantTrees&) = delete;
        Annotation& annotation;
        bool held = false;
    };
    void writeSpeciesClade(std::ostream& out, SpeciesNode* x, int indent) const;
    void writeAnnotatedNode(std::ostream& out, SpeciesNode* x) const;
};

// Writes (appends) s with the XML special characters escaped.
void writeXmlText(std::ostream& out, const std::string& s);
void appendXmlText(std::string& out, const std::string& s);

}  // namespace genedupreport
