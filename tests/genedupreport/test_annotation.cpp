// Events per species node, branch support by nearest-neighbour interchange,
// and the reconciled gene trees: against a placement by definition on the
// reference trees of support/Reconcile.h, hand-checked small cases, and the
// written trees read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "genedupreport/Annotation.h"
#include "genedupreport/SupportReference.h"
#include "support/Reconcile.h"
#include "support/TestUtil.h"
#include "tree/WorkerPool.h"

namespace {

using genedupreport::Annotation;
using genedupreport::newick;
using genedupreport::Report;
using genedupreport::SpeciesNode;

// Reads the set, reports it (rerooting unrooted trees) and hands the
// annotation, events computed, to f.
void annotate(const std::string& text, const std::function<void(Report&, Annotation&)>& f, bool support = false,
              const core::CostModel& model = {}) {
    Report r;
    r.costModel = model;
    readSet(r, text);
    std::ostringstream out;
    r.createReportInComment(out, true, 1, true, true, newick);
    Annotation a(r);
    a.computeEvents();
    if (support) a.computeSupport();
    f(r, a);
}

std::string cladeOf(const ref::Tree& s, int x) {
    const std::vector<std::string> names = s.namesBelow(x);
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

// Duplications and losses per species clade, placed by their definition:
// a duplication on its mapping; below a gene node mapped to t, the lineage to
// a child mapped to u loses, at every species node z strictly between t and u
// (and at t itself below a duplication) whose both sides hold species of the
// gene tree, the side off the path, counted on the topmost node of that side
// holding them on both sides (or the one species it holds).
struct Placed {
    std::map<std::string, unsigned> duplications, losses;
};

void place(const ref::Tree& s, const ref::Tree& g, Placed& out) {
    const std::vector<int> m = ref::mapping(s, g);
    std::vector<char> holds(s.nodes.size(), 0);
    for (int leaf : g.leaves())
        for (int y = m[leaf]; y != -1; y = s.nodes[y].parent) holds[y] = 1;
    auto kept = [&](int y) {
        if (s.isLeaf(y)) return holds[y] != 0;
        return holds[s.nodes[y].children[0]] && holds[s.nodes[y].children[1]];
    };
    auto topKept = [&](int q) {
        while (!kept(q)) q = holds[s.nodes[q].children[0]] ? s.nodes[q].children[0] : s.nodes[q].children[1];
        return q;
    };
    auto offPath = [&](int z, int below) {
        for (int c : s.nodes[z].children)
            if (!ref::isAncestorOrSelf(s, c, below)) return topKept(c);
        return -1;
    };
    for (int x = 0; x < static_cast<int>(g.nodes.size()); ++x) {
        if (g.isLeaf(x)) continue;
        const int t = m[x];
        bool dup = false;
        for (int c : g.nodes[x].children) dup = dup || m[c] == t;
        if (dup) ++out.duplications[cladeOf(s, t)];
        for (int c : g.nodes[x].children) {
            if (m[c] == t) continue;
            for (int z = s.nodes[m[c]].parent; z != t; z = s.nodes[z].parent)
                if (kept(z)) ++out.losses[cladeOf(s, offPath(z, m[c]))];
            if (dup) ++out.losses[cladeOf(s, offPath(t, m[c]))];
        }
    }
}

constexpr unsigned kSeed = 31415926u;

// Random sets (multi-copy, species missing, rooted and unrooted, weighted):
// every node's counts as placed by definition on the trees the report wrote,
// weighted counts as the weights say, and the sums equal the report's totals
// and the reference's costs.
TEST(Events, MatchPlacementByDefinitionOnRandomSets) {
    std::cout << "[   seed   ] " << kSeed << std::endl;
    std::mt19937 rng(kSeed);
    for (int trial = 0; trial < 150; ++trial) {
        const int ns = std::uniform_int_distribution<int>(2, 9)(rng);
        const std::vector<std::string> names = ref::speciesNames(ns);
        const std::string speciesText = ref::randomTree(names, rng) + ";";
        std::string text = speciesText + "\n" + ref::randomTree(names, rng) + ";\n";
        for (int k = 0; k < 6; ++k) {
            std::vector<std::string> subset = names;
            std::shuffle(subset.begin(), subset.end(), rng);
            subset.resize(std::uniform_int_distribution<std::size_t>(1, subset.size())(rng));
            const int leaves = std::uniform_int_distribution<int>(1, 10)(rng);
            std::string gene = ref::randomTree(ref::drawLeaves(subset, leaves, rng), rng);
            if (leaves == 1) gene = "(" + gene + ")";  // a tree of one leaf, as the reader takes it
            text += (k % 2 == 0 ? "[&U]" : "") + gene + ";\n";
        }
        SCOPED_TRACE(text);
        annotate(text, [&](Report& r, Annotation& a) {
            const ref::Tree species = ref::parseNewick(speciesText);
            Placed placed;
            unsigned duplications = 0, losses = 0;
            auto check = [&](auto& g, double weight) {
                g.weight = weight;
                const ref::Tree gene = ref::parseNewick(newickOf(g) + ";");
                const ref::Cost cost = ref::reconcile(species, gene);
                EXPECT_EQ(cost.duplications, g.duplications);
                EXPECT_EQ(cost.losses, g.losses);
                duplications += g.duplications;
                losses += g.losses;
                place(species, gene, placed);
            };
            // Weight 2 on every tree: weighted counts are twice the plain ones.
            for (auto* g : r.rootedGeneTrees) check(*g, 2.0);
            for (auto* g : r.unrootedGeneTrees) check(*g, 2.0);
            a.computeEvents();
            std::uint64_t d = 0, l = 0;
            for (SpeciesNode* x : a.preorder) {
                const genedupreport::NodeEvents& e = a.events[x->idx];
                const std::string clade = a.clade(x);
                SCOPED_TRACE(clade);
                EXPECT_EQ(e.duplications, placed.duplications[clade]);
                EXPECT_EQ(e.losses, placed.losses[clade]);
                EXPECT_EQ(e.weightedDuplications, 2.0 * static_cast<double>(e.duplications));
                EXPECT_EQ(e.weightedLosses, 2.0 * static_cast<double>(e.losses));
                d += e.duplications;
                l += e.losses;
            }
            EXPECT_EQ(d, duplications);
            EXPECT_EQ(l, losses);
        });
    }
}

// Species tree ((a,b),c), gene tree ((a,c),b): both gene nodes map to the
// root, the gene root is a duplication; the lineage to a passes (a,b) and
// loses b, and below the duplication the lineage to b loses a at (a,b) and c
// at the root.
TEST(Events, HandCheckedPlacement) {
    annotate("((a,b),c);\n((a,c),b);\n", [](Report&, Annotation& a) {
        std::map<std::string, std::pair<unsigned, unsigned>> got;
        for (SpeciesNode* x : a.preorder)
            got[a.clade(x)] = {static_cast<unsigned>(a.events[x->idx].duplications),
                               static_cast<unsigned>(a.events[x->idx].losses)};
        const std::map<std::string, std::pair<unsigned, unsigned>> expected = {
            {"a,b,c", {1, 0}}, {"a,b", {0, 0}}, {"a", {0, 1}}, {"b", {0, 1}}, {"c", {0, 1}}};
        EXPECT_EQ(got, expected);
        std::ostringstream table, tree;
        a.writeTable(table, 1, true);
        a.writeAnnotatedTree(tree);
        EXPECT_EQ(table.str(),
                  "tree\tnode\tclade\tduplications\tlosses\tweighted_duplications\tweighted_losses\n"
                  "1\t1\ta,b,c\t1\t0\t1\t0\n"
                  "1\t2\ta,b\t0\t0\t0\t0\n"
                  "1\t3\ta\t0\t1\t0\t1\n"
                  "1\t4\tb\t0\t1\t0\t1\n"
                  "1\t5\tc\t0\t1\t0\t1\n");
        EXPECT_EQ(tree.str(),
                  "((a[&&NHX:ND=3:D=0:L=1:WD=0:WL=1],b[&&NHX:ND=4:D=0:L=1:WD=0:WL=1])[&&NHX:ND=2:D=0:L=0:WD=0:WL=0],"
                  "c[&&NHX:ND=5:D=0:L=1:WD=0:WL=1])[&&NHX:ND=1:D=1:L=0:WD=1:WL=0];\n");
    });
}

// Species tree (((a,b),c),d).  Branch (a,b) (sides a, b; sibling c): every
// gene tree with a, b and c groups a with b.  Branch ((a,b),c) (sides (a,b),
// c; sibling d): two gene trees agree with the tree, one prefers
// (((a,b),d),c).  ((a,b),d) lacks c and votes on neither; ((c,d),(a,b)) is
// the other alternative of the second branch.  Costs of the alternatives from
// the reference.
TEST(Support, HandCheckedVotesAndCostIncreases) {
    const std::vector<std::string> genes = {"(((a,b),c),d)", "(((a,b),c),d)", "(((a,b),d),c)", "((a,b),d)"};
    std::string text = "(((a,b),c),d);\n";
    for (const std::string& g : genes) text += g + ";\n";
    auto increase = [&](const std::string& alternative) {
        const ref::Tree now = ref::parseNewick("(((a,b),c),d);");
        const ref::Tree alt = ref::parseNewick(alternative + ";");
        int sum = 0;
        for (const std::string& g : genes) {
            const ref::Tree gene = ref::parseNewick(g + ";");
            sum += static_cast<int>(ref::reconcile(alt, gene).total()) -
                   static_cast<int>(ref::reconcile(now, gene).total());
        }
        return sum;
    };
    annotate(
        text,
        [&](Report&, Annotation& a) {
            struct Case {
                const char* clade;
                unsigned voters;
                double q[3];
                const char* alternatives[2];
            } cases[] = {
                {"a,b", 3, {1, 0, 0}, {"(((a,c),b),d)", "(((b,c),a),d)"}},
                {"a,b,c", 3, {2.0 / 3, 1.0 / 3, 0}, {"(((a,b),d),c)", "((d,c),(a,b))"}},
            };
            std::map<std::string, SpeciesNode*> byClade;
            for (SpeciesNode* x : a.preorder) byClade[a.clade(x)] = x;
            for (const Case& k : cases) {
                SCOPED_TRACE(k.clade);
                const genedupreport::BranchSupport& s = a.support[byClade.at(k.clade)->idx];
                ASSERT_TRUE(s.defined);
                EXPECT_EQ(s.voters, k.voters);
                for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(s.share(i), k.q[i]);
                for (int i = 0; i < 2; ++i) EXPECT_EQ(s.costIncrease[i], increase(k.alternatives[i]));
                EXPECT_GT(s.costIncrease[0], 0);
            }
            for (const char* clade : {"a,b,c,d", "a", "b", "c", "d"}) EXPECT_FALSE(a.support[byClade.at(clade)->idx].defined);
            // The species tree is left as it was reported.
            std::ostringstream tree;
            a.report.speciesTree->writeWholeTree(tree);
            EXPECT_EQ(tree.str(), "(((a,b),c),d)");
        },
        true);
}

// Cost of a gene tree text on a species tree by the reference: rooted as
// given, or "[&U]" and at its cheapest rooting.
// a x duplications + b x losses of the gene tree (at its cheapest rooting).
unsigned referenceCost(const ref::Tree& species, const std::string& gene, unsigned a = 1, unsigned b = 1) {
    auto cost = [&](const ref::Cost& c) { return a * c.duplications + b * c.losses; };
    if (gene.rfind("[&U]", 0) != 0) return cost(ref::reconcile(species, ref::parseNewick(gene)));
    const ref::Unrooted model(gene.substr(4));
    unsigned best = ~0u;
    for (auto [upper, lower] : model.explorationOrder())
        best = std::min(best, cost(ref::reconcile(species, model.rootedAt(upper, lower))));
    return best;
}

// The two alternatives of the branch above v: v's child `moved` swapped with
// v's sibling.
std::string alternative(ref::Tree t, int v, int moved) {
    const int p = t.nodes[v].parent;
    int& inP = *std::find(t.nodes[p].children.begin(), t.nodes[p].children.end(), v == t.nodes[p].children[0]
                                                                                     ? t.nodes[p].children[1]
                                                                                     : t.nodes[p].children[0]);
    int& inV = t.nodes[v].children[moved];
    std::swap(inP, inV);
    t.nodes[inP].parent = p;
    t.nodes[inV].parent = v;
    return ref::newick(t) + ";";
}

// A gene tree text with the children of every node in reverse order: the
// same tree.
std::string mirrored(const std::string& gene) {
    const bool unrooted = gene.rfind("[&U]", 0) == 0;
    ref::Tree t = ref::parseNewick(unrooted ? gene.substr(4) : gene);
    for (ref::Node& n : t.nodes) std::reverse(n.children.begin(), n.children.end());
    return (unrooted ? "[&U]" : "") + ref::newick(t) + ";";
}

// Random sets: every branch's voters, votes and cost increases as the
// reference has them, scoring each gene tree on the two alternative trees
// written out.  Some gene trees come twice, as written or mirrored (trees of
// one shape are scored once).  Under a cost model the votes and increases
// are the model's.
TEST(Support, MatchesTheReferenceOnRandomSets) {
    std::mt19937 rng(kSeed + 2);
    const core::CostModel models[] = {core::CostModel::parse("1", "0"), core::CostModel::parse("1", "0.3"),
                                      core::CostModel::parse("2", "1")};
    for (int trial = 0; trial < 90; ++trial) {
        const core::CostModel model = trial < 60 ? core::CostModel{} : models[trial % 3];
        const unsigned dupUnits = model.dupUnits, lossUnits = model.lossUnits;
        const std::vector<std::string> names = ref::speciesNames(std::uniform_int_distribution<int>(3, 8)(rng));
        const std::string speciesText = ref::randomTree(names, rng) + ";";
        std::vector<std::string> genes{ref::randomTree(names, rng) + ";"};
        for (int k = 0; k < 6; ++k) {
            std::vector<std::string> subset = names;
            std::shuffle(subset.begin(), subset.end(), rng);
            subset.resize(std::uniform_int_distribution<std::size_t>(2, subset.size())(rng));
            const int leaves = std::uniform_int_distribution<int>(2, 10)(rng);
            genes.push_back((k % 2 == 0 ? "[&U]" : "") + ref::randomTree(ref::drawLeaves(subset, leaves, rng), rng) + ";");
        }
        for (int k = 0; k < 3; ++k) {
            const std::string again = genes[std::uniform_int_distribution<std::size_t>(0, genes.size() - 1)(rng)];
            genes.push_back(k == 0 ? again : mirrored(again));
        }
        std::string text = speciesText + "\n";
        for (const std::string& g : genes) text += g + "\n";
        SCOPED_TRACE(text);
        const ref::Tree species = ref::parseNewick(speciesText);
        annotate(
            text,
            [&](Report&, Annotation& a) {
                std::map<std::string, const genedupreport::BranchSupport*> byClade;
                for (SpeciesNode* x : a.preorder) byClade[a.clade(x)] = &a.support[x->idx];
                for (int v = 0; v < static_cast<int>(species.nodes.size()); ++v) {
                    if (species.isLeaf(v) || v == species.root) continue;
                    const std::string clade = cladeOf(species, v);
                    SCOPED_TRACE(clade);
                    const ref::Tree alt[2] = {ref::parseNewick(alternative(species, v, 1)),
                                              ref::parseNewick(alternative(species, v, 0))};
                    const int p = species.nodes[v].parent;
                    const int sides[3] = {species.nodes[v].children[0], species.nodes[v].children[1],
                                          species.nodes[p].children[0] == v ? species.nodes[p].children[1]
                                                                             : species.nodes[p].children[0]};
                    unsigned voters = 0;
                    double votes[3] = {0, 0, 0}, increase[2] = {0, 0};
                    for (const std::string& g : genes) {
                        bool all = true;
                        for (int side : sides) {
                            bool holds = false;
                            for (const std::string& n : names)
                                if (g.find(n + ",") != std::string::npos || g.find(n + ")") != std::string::npos)
                                    holds = holds || ref::isAncestorOrSelf(species, side, species.leafNamed(n));
                            all = all && holds;
                        }
                        if (!all) continue;
                        ++voters;
                        const unsigned c[3] = {referenceCost(species, g, dupUnits, lossUnits), referenceCost(alt[0], g, dupUnits, lossUnits),
                                               referenceCost(alt[1], g, dupUnits, lossUnits)};
                        const unsigned best = std::min({c[0], c[1], c[2]});
                        const int winners = (c[0] == best) + (c[1] == best) + (c[2] == best);
                        for (int r = 0; r < 3; ++r)
                            if (c[r] == best) votes[r] += 1.0 / winners;
                        for (int r = 0; r < 2; ++r)
                            increase[r] += model.inModel(static_cast<double>(c[r + 1]) - c[0]);
                    }
                    const genedupreport::BranchSupport& s = *byClade.at(clade);
                    ASSERT_TRUE(s.defined);
                    EXPECT_EQ(s.voters, voters);
                    for (int r = 0; r < 3; ++r) EXPECT_NEAR(s.votes[r], votes[r], 1e-9);
                    for (int r = 0; r < 2; ++r) EXPECT_DOUBLE_EQ(s.costIncrease[r], increase[r]);
                }
            },
            true, model);
    }
}

// Larger random sets (multi-copy, species missing, rooted and unrooted
// trees, weights, cost models, some trees twice, one set of many trees): the support scored from
// the touched gene nodes is exactly, sums included, that of rescoring every
// gene tree whole on each alternative tree, on one thread or three.
TEST(Support, SameAsRescoringWholeTrees) {
    std::mt19937 rng(kSeed + 3);
    const core::CostModel models[] = {core::CostModel{}, core::CostModel::parse("1", "0"),
                                      core::CostModel::parse("1", "0.3"), core::CostModel::parse("2", "1"),
                                      core::CostModel::parse("0", "1")};
    const double weights[] = {1.0, 0.5, 2.25, 3.0, 0.1};
    for (int trial = 0; trial < 120; ++trial) {
        const core::CostModel& model = models[trial % 5];
        const std::vector<std::string> names =
            ref::speciesNames(trial == 0 ? 300 : std::uniform_int_distribution<int>(3, 24)(rng));
        std::string text = ref::randomTree(names, rng) + ";\n";
        std::vector<std::string> genes;
        // The first set has more gene trees than one block scored at once
        // (a block holds fewer trees the more branches there are), small
        // ones, so that shapes come again in later blocks.
        const int count = trial == 0 ? 1500 : 12;
        for (int k = 0; k < count; ++k) {
            std::vector<std::string> subset = names;
            std::shuffle(subset.begin(), subset.end(), rng);
            subset.resize(std::uniform_int_distribution<std::size_t>(std::min<std::size_t>(3, subset.size()), subset.size())(rng));
            const int leaves = std::uniform_int_distribution<int>(trial == 0 ? 3 : 2, trial == 0 ? 6 : 40)(rng);
            genes.push_back((k % 3 != 0 ? "[&U]" : "") + ref::randomTree(ref::drawLeaves(subset, leaves, rng), rng) + ";");
        }
        genes.push_back(genes[3]);
        genes.push_back(mirrored(genes[4]));
        for (const std::string& g : genes) text += g + "\n";
        SCOPED_TRACE(text);
        annotate(
            text,
            [&](Report& r, Annotation& a) {
                std::size_t k = 0;
                for (auto* g : r.rootedGeneTrees) g->weight = weights[k++ % 5];
                for (auto* g : r.unrootedGeneTrees) g->weight = weights[k++ % 5];
                const std::vector<genedupreport::BranchSupport> expected = genedupreport::referenceSupport(a);
                for (int threads : {1, 3}) {
                    SCOPED_TRACE(threads);
                    a.computeSupport(threads);
                    ASSERT_EQ(a.support.size(), expected.size());
                    for (SpeciesNode* x : a.preorder) {
                        SCOPED_TRACE(a.clade(x));
                        const genedupreport::BranchSupport &s = a.support[x->idx], &e = expected[x->idx];
                        EXPECT_EQ(s.defined, e.defined);
                        EXPECT_EQ(s.voters, e.voters);
                        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.votes[i], e.votes[i]);
                        for (int i = 0; i < 2; ++i) EXPECT_EQ(s.costIncrease[i], e.costIncrease[i]);
                    }
                }
            },
            false, model);
    }
}

// Every output made on several threads is the one made on one: events and
// support (the table and the annotated tree), reconciled trees in NHX and
// recPhyloXML (each alone, and both in one pass the same, also written
// while the events and the support are made), also on a pool the caller
// shares, on random sets, one of them with more gene trees than
// one block of results holds and its texts in more pieces than are held at
// once.
TEST(Annotation, SameOutputsOnAnyNumberOfThreads) {
    std::mt19937 rng(kSeed + 4);
    for (int trial = 0; trial < 12; ++trial) {
        const std::vector<std::string> names = ref::speciesNames(std::uniform_int_distribution<int>(3, 12)(rng));
        std::string text = ref::randomTree(names, rng) + ";\n";
        const int trees = trial == 0 ? 2100 : 20;
        for (int k = 0; k < trees; ++k) {
            const int leaves = std::uniform_int_distribution<int>(2, trial == 0 ? 6 : 30)(rng);
            text += (k % 2 == 0 ? "[&U]" : "") + ref::randomTree(ref::drawLeaves(names, leaves, rng), rng) + ";\n";
        }
        SCOPED_TRACE(trial);
        annotate(text, [&](Report& r, Annotation&) {
            std::size_t k = 0;
            for (auto* g : r.rootedGeneTrees) g->weight = 0.1 * static_cast<double>(1 + k++ % 7);
            for (auto* g : r.unrootedGeneTrees) g->weight = 0.1 * static_cast<double>(1 + k++ % 7);
            // Each count on an annotation of its own, so that the gene
            // trees' flat copy is made on that many threads too; with
            // `shared`, on the caller's pool.
            auto outputs = [&](int threads, WorkerPool* shared) {
                Annotation a(r, shared);
                a.computeEvents(threads);
                a.computeSupport(threads);
                std::ostringstream out, nhx, xml, nhxWithXml, xmlWithNhx;
                a.writeTable(out, 1, true);
                a.writeAnnotatedTree(out);
                a.writeReconciledTrees(nhx, threads);
                a.writeRecPhyloXml(xml, threads);
                // Both reconciled outputs at once are each the one made alone.
                a.writeReconciled(&nhxWithXml, &xmlWithNhx, threads);
                EXPECT_EQ(nhxWithXml.str(), nhx.str());
                EXPECT_EQ(xmlWithNhx.str(), xml.str());
                // The same from an annotation that writes them first.
                Annotation writesFirst(r, shared);
                std::ostringstream nhxFirst, xmlFirst;
                writesFirst.writeReconciled(&nhxFirst, &xmlFirst, threads);
                EXPECT_EQ(nhxFirst.str(), nhx.str());
                EXPECT_EQ(xmlFirst.str(), xml.str());
                // Written while the events and the support are made: the
                // same bytes, and the same table.
                Annotation overlapped(r, shared);
                std::ostringstream nhxOverlapped, xmlOverlapped, outOverlapped;
                overlapped.startReconciled(&nhxOverlapped, &xmlOverlapped, threads);
                overlapped.computeEvents(threads);
                overlapped.computeSupport(threads);
                overlapped.writeTable(outOverlapped, 1, true);
                overlapped.writeAnnotatedTree(outOverlapped);
                overlapped.finishReconciled();
                EXPECT_EQ(nhxOverlapped.str(), nhx.str());
                EXPECT_EQ(xmlOverlapped.str(), xml.str());
                EXPECT_EQ(outOverlapped.str(), out.str());
                // One format alone.
                Annotation xmlOnly(r, shared);
                std::ostringstream xmlAlone;
                xmlOnly.startReconciled(nullptr, &xmlAlone, threads);
                xmlOnly.finishReconciled();
                EXPECT_EQ(xmlAlone.str(), xml.str());
                return out.str() + nhx.str() + xml.str();
            };
            const std::string one = outputs(1, nullptr);
            for (int threads : {2, 5}) EXPECT_EQ(outputs(threads, nullptr), one) << threads << " threads";
            WorkerPool pool(3);
            EXPECT_EQ(outputs(8, &pool), one) << "a shared pool of 3";
        });
    }
}

// A stream that takes nothing: every write fails.
class RefusingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A writer's error (a stream that throws on failure) comes back to the
// caller from finishReconciled, after the other stream was written whole;
// without exceptions the failure stays in the stream's state, for the
// caller's check when the file is closed.
TEST(Annotation, WritersErrorsReachTheCaller) {
    annotate("((a,b),c);\n((a,c),b);\n[&U]((a,b),(b,c));\n", [](Report& r, Annotation&) {
        for (bool throwing : {true, false}) {
            SCOPED_TRACE(throwing);
            RefusingBuffer refusing;
            std::ostream failing(&refusing);
            if (throwing) failing.exceptions(std::ios::badbit);
            std::ostringstream xml, expected;
            Annotation a(r);
            a.startReconciled(&failing, &xml, 3);
            a.computeEvents(3);
            if (throwing)
                EXPECT_THROW(a.finishReconciled(), std::ios_base::failure);
            else
                a.finishReconciled();
            EXPECT_TRUE(failing.bad());
            Annotation(r).writeRecPhyloXml(expected);
            EXPECT_EQ(xml.str(), expected.str());
            a.finishReconciled();  // nothing left to wait for
        }
    });
}

// A text that cannot be made stops the writers of the held texts (running
// out of memory while making them takes the same way): the error reaches the
// caller of startReconciled, the pieces before it may be written whole, and
// nothing waits for the pieces never made.  Here the last gene tree's leaf
// has a label with a quote, which Newick cannot write; many small trees make
// many pieces.
TEST(Annotation, MakingErrorsStopTheWriters) {
    std::string text = "((a,b),(c,d));\n";
    for (int k = 0; k < 400; ++k) text += k % 2 == 0 ? "((a,b),(c,d));\n" : "[&U]((a,c),(b,d));\n";
    annotate(text, [](Report& r, Annotation&) {
        std::ostringstream whole;
        Annotation(r).writeReconciledTrees(whole);
        const std::string quoted = "g\"1";
        auto* leaf = dynamic_cast<genedupreport::NamedGeneNodeUnrooted*>(r.unrootedGeneTrees.back()->leaves[0]);
        ASSERT_NE(leaf, nullptr);
        leaf->label = &quoted;
        for (int threads : {3, 8}) {
            SCOPED_TRACE(threads);
            std::ostringstream nhx, xml;
            Annotation a(r);
            EXPECT_THROW(a.startReconciled(&nhx, &xml, threads), FatalError);
            a.finishReconciled();
            EXPECT_LT(nhx.str().size(), whole.str().size());
            EXPECT_EQ(whole.str().compare(0, nhx.str().size(), nhx.str()), 0) << "not a prefix of the whole text";
        }
        leaf->label = nullptr;
    });
}

// A tie between resolutions splits the vote; a gene tree of three species
// unrooted fits every resolution and splits it three ways at no cost.
TEST(Support, TiesSplitAndCostNothing) {
    annotate(
        "((a,b),c);\n[&U](a,b,c);\n",
        [](Report&, Annotation& a) {
            const genedupreport::BranchSupport& s = a.support[a.report.speciesTree->root->child(0)->idx];
            EXPECT_EQ(s.voters, 1u);
            for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(s.share(i), 1.0 / 3);
            EXPECT_EQ(s.costIncrease[0], 0);
            EXPECT_EQ(s.costIncrease[1], 0);
        },
        true);
}

// Gene tree weights scale the cost increases, not the votes.
TEST(Support, WeightsScaleTheCostIncrease) {
    double plain = 0, weighted = 0;
    for (double w : {1.0, 3.0})
        annotate("((a,b),c);\n((a,b),c);\n", [&](Report& r, Annotation& a) {
            r.rootedGeneTrees[0]->weight = w;
            a.computeSupport();
            const genedupreport::BranchSupport& s = a.support[r.speciesTree->root->child(0)->idx];
            EXPECT_EQ(s.voters, 1u);
            EXPECT_DOUBLE_EQ(s.share(0), 1.0);
            (w == 1.0 ? plain : weighted) = s.costIncrease[0];
        });
    EXPECT_GT(plain, 0);
    EXPECT_EQ(weighted, 3 * plain);
}

// The support computation leaves every gene tree's mappings as they were:
// the reconciled trees written after it are the same as before.
TEST(Support, LeavesTheReconciliationAsReported) {
    const std::string text = "((a,b),(c,d));\n((a,c),(b,d));\n[&U]((a,b),(c,(d,a)));\n((a,b),c);\n";
    std::string before, after;
    annotate(text, [&](Report&, Annotation& a) {
        std::ostringstream out;
        a.writeReconciledTrees(out);
        before = out.str();
        a.computeSupport();
        std::ostringstream again;
        a.writeReconciledTrees(again);
        after = again.str();
    });
    EXPECT_EQ(before, after);
}

// Reconciled trees: input order (not rooted-then-unrooted), the chosen
// rooting, species on every node (internal species nodes by node number, a
// labelled one by its label), a D=Y for exactly every duplication.
TEST(Reconciled, NhxOfEveryGeneTreeInInputOrder) {
    annotate("((a,b)ab,c);\n[&U](a,(b,c));\n((a,a),b);\n((a,c),b);\n", [](Report&, Annotation& a) {
        std::ostringstream out;
        a.writeReconciledTrees(out);
        EXPECT_EQ(out.str(),
                  "((a[&&NHX:S=a],b[&&NHX:S=b])[&&NHX:S=ab:D=N],c[&&NHX:S=c])[&&NHX:S=n1:D=N];\n"
                  "((a[&&NHX:S=a],a[&&NHX:S=a])[&&NHX:S=a:D=Y],b[&&NHX:S=b])[&&NHX:S=ab:D=N];\n"
                  "((a[&&NHX:S=a],c[&&NHX:S=c])[&&NHX:S=n1:D=N],b[&&NHX:S=b])[&&NHX:S=n1:D=Y];\n");
    });
}

// Read back on random sets: leaf multiset as in the input, D=Y count equal to
// the report's duplications, and the tree without its annotations the one
// the report wrote.
TEST(Reconciled, ReadBackOnRandomSets) {
    std::mt19937 rng(kSeed + 1);
    const std::regex tag(R"(\[&&NHX:[^\]]*\])");
    for (int trial = 0; trial < 40; ++trial) {
        const std::vector<std::string> names = ref::speciesNames(std::uniform_int_distribution<int>(2, 7)(rng));
        std::string text = ref::randomTree(names, rng) + ";\n" + ref::randomTree(names, rng) + ";\n";
        for (int k = 0; k < 4; ++k)
            text += "[&U]" + ref::randomTree(ref::drawLeaves(names, 2 + k, rng), rng) + ";\n";
        SCOPED_TRACE(text);
        annotate(text, [&](Report& r, Annotation& a) {
            std::ostringstream out;
            a.writeReconciledTrees(out);
            std::istringstream lines(out.str());
            std::string line;
            std::vector<std::string> reportTrees;
            std::vector<unsigned> duplications;
            for (auto* g : r.rootedGeneTrees) reportTrees.push_back(newickOf(*g) + ";"), duplications.push_back(g->duplications);
            for (auto* g : r.unrootedGeneTrees) reportTrees.push_back(newickOf(*g) + ";"), duplications.push_back(g->duplications);
            for (std::size_t k = 0; k < reportTrees.size(); ++k) {
                ASSERT_TRUE(std::getline(lines, line));
                EXPECT_EQ(std::regex_replace(line, tag, ""), reportTrees[k]);
                std::size_t yes = 0;
                for (std::size_t p = line.find(":D=Y"); p != std::string::npos; p = line.find(":D=Y", p + 1)) ++yes;
                EXPECT_EQ(yes, duplications[k]);
            }
            EXPECT_FALSE(std::getline(lines, line));
        });
    }
}

}  // namespace
