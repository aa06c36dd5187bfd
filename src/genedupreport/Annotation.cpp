#include "genedupreport/Annotation.h"

#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "engine/RelevantTree.h"
#include "core/TreeSetBase.h"

namespace genedupreport {

namespace {

void swapSubtrees(SpeciesNode* x, SpeciesNode* y) {
    SpeciesNode* px = x->parent();
    SpeciesNode* py = y->parent();
    const int ix = px->child(0) == x ? 0 : 1;
    const int iy = py->child(0) == y ? 0 : 1;
    px->child(ix) = y;
    py->child(iy) = x;
    x->parent() = py;
    y->parent() = px;
}

// For each of n gene trees the first one of the same shape over the same
// species: shapeOf(k, id) gives tree k's id(tree), where id numbers a gene
// tree's shape exactly (equal numbers for trees equal up to the order of
// children).  Leaves are numbered by their species node, every other subtree
// by the pair of its children's numbers; a rooted and an unrooted tree of
// the same shape differ.
template <class ShapeOf>
std::vector<std::size_t> firstOfSameShape(std::size_t n, ShapeOf&& shapeOf) {
    std::unordered_map<std::uint64_t, std::uint32_t> pairs;
    // Internal subtrees are numbered above every species node.
    std::uint32_t next = 1u << 31;
    auto numberOfPair = [&](std::uint32_t x, std::uint32_t y) {
        if (x > y) std::swap(x, y);
        return pairs.try_emplace((std::uint64_t{x} << 32) | y, next).first->second;
    };
    auto id = [&](auto& tree) -> std::uint64_t {
        using Node = std::remove_pointer_t<decltype(tree.root)>;
        std::vector<std::pair<Node*, bool>> stack{{tree.root, false}};
        std::vector<std::uint32_t> values;
        while (!stack.empty()) {
            auto [x, expanded] = stack.back();
            stack.pop_back();
            if (x->isLeaf()) {
                values.push_back(x->currentMapping()->idx);
            } else if (!expanded) {
                stack.emplace_back(x, true);
                stack.emplace_back(x->child(1), false);
                stack.emplace_back(x->child(0), false);
            } else {
                const std::uint32_t right = values.back();
                values.pop_back();
                const std::uint32_t left = values.back();
                values.back() = numberOfPair(left, right);
                if (values.back() == next) ++next;
            }
        }
        constexpr bool unrooted = Node::unrooted;
        return (std::uint64_t{unrooted} << 32) | values.back();
    };
    std::unordered_map<std::uint64_t, std::size_t> first;
    std::vector<std::size_t> out(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = first.try_emplace(shapeOf(k, id), k).first->second;
    return out;
}

}  // namespace

Annotation::Annotation(Report& r) : report(r) {
    SpeciesTree& st = *report.speciesTree;
    number.assign(st.nodes.size(), 0);
    std::vector<SpeciesNode*> stack{st.root};
    while (!stack.empty()) {
        SpeciesNode* x = stack.back();
        stack.pop_back();
        preorder.push_back(x);
        number[x->idx] = static_cast<int>(preorder.size());
        if (x->child(1) != nullptr) stack.push_back(x->child(1));
        if (x->child(0) != nullptr) stack.push_back(x->child(0));
    }
    labels.resize(st.nodes.size());
    for (SpeciesNode* x : preorder) {
        if (auto* named = dynamic_cast<NamedSpeciesNode*>(x)) {
            labels[x->idx] = named->getName();
        } else {
            labels[x->idx].assign(1, 'n');
            labels[x->idx] += std::to_string(number[x->idx]);
        }
    }
}



std::string Annotation::clade(SpeciesNode* x) const {
    std::vector<std::string> names;
    std::vector<SpeciesNode*> stack{x};
    while (!stack.empty()) {
        SpeciesNode* y = stack.back();
        stack.pop_back();
        if (y->isLeaf()) {
            names.push_back(label(y));
            continue;
        }
        stack.push_back(y->child(0));
        stack.push_back(y->child(1));
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += ',';
        out += n;
    }
    return out;
}

template <class F>
void Annotation::forEachGeneTreeInInputOrder(F&& f) {
    std::vector<std::pair<int, std::size_t>> order;  // (input index, position in rooted-then-unrooted)
    const std::size_t nr = report.rootedGeneTrees.size();
    for (std::size_t i = 0; i < nr; ++i) order.emplace_back(report.rootedGeneTrees[i]->inputIndex, i);
    for (std::size_t i = 0; i < report.unrootedGeneTrees.size(); ++i)
        order.emplace_back(report.unrootedGeneTrees[i]->inputIndex, nr + i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [index, k] : order) {
        if (k < nr)
            f(*report.rootedGeneTrees[k]);
        else
            f(*report.unrootedGeneTrees[k - nr]);
    }
}

void Annotation::lossSteps(SpeciesNode* t, SpeciesNode* u, bool duplication, std::vector<LossStep>& steps) const {
    steps.clear();
    for (SpeciesNode* y = u; y != t;) {
        SpeciesNode* w = y->relevantParent;
        if (w == t && !duplication) break;
        steps.push_back({w, w->relevantChild0 == y ? w->relevantChild1 : w->relevantChild0});
        y = w;
    }
    std::reverse(steps.begin(), steps.end());
}

template <class GeneTreeT>
void Annotation::addEvents(GeneTreeT& g) {
    engine::buildRelevantTree(report.speciesTree->root, g, true);
    const double w = g.weight;
    std::vector<LossStep> steps;
    for (auto* x : g.nodes) {
        if (x->isLeaf()) continue;
        SpeciesNode* t = x->currentMapping();
        const bool dup = Report::isDuplication(x);
        if (dup) {
            ++events[t->idx].duplications;
            events[t->idx].weightedDuplications += w;
        }
        for (int i = 0; i < 2; ++i) {
            lossSteps(t, x->child(i)->currentMapping(), dup, steps);
            for (const LossStep& s : steps) {
                ++events[s.lost->idx].losses;
                events[s.lost->idx].weightedLosses += w;
            }
        }
    }
}

void Annotation::computeEvents() {
    events.assign(report.speciesTree->nodes.size(), {});
    for (GeneTreeRooted* g : report.rootedGeneTrees) addEvents(*g);
    for (GeneTreeUnrooted* g : report.unrootedGeneTrees) addEvents(*g);
}

void Annotation::computeSupport() {
    SpeciesTree& st = *report.speciesTree;
    const std::size_t n = st.nodes.size();
    support.assign(n, {});
    st.numberTree();
    st.preprocessLCA();
    engine::resetRelevantTree(st.root);
    // Every mapping current, every direction of the unrooted trees too.
    for (GeneTreeRooted* g : report.rootedGeneTrees) report.mapGeneTree(*g);
    for (GeneTreeUnrooted* g : report.unrootedGeneTrees) report.mapGeneTree(*g, true);

    // The species of every gene tree as sorted in-order numbers, and the
    // number ranges of the subtrees, both of the tree as reported.
    std::vector<std::pair<int, int>> range(n);
    for (SpeciesNode* x : st.nodes) range[x->idx] = {x->first, x->last};
    // A mapping of a gene node (the slot's directed one for an unrooted
    // node) and the species node it holds.
    struct Entry {
        std::uint32_t species;
        GeneNodeRooted* rooted;
        GeneNodeUnrooted* unrooted;
        int slot;
        SpeciesNode*& mapping() const { return rooted != nullptr ? rooted->mapping : unrooted->mappings[slot]; }
    };
    struct Gene {
        GeneTreeRooted* rooted;
        GeneTreeUnrooted* unrooted;
        std::vector<int> species;
        std::uint64_t cost;  // in the cost model's units
        double weight;
        std::vector<Entry> entries;  // every internal mapping, by species node idx
    };
    // Gene trees of the same shape over the same species (unrooted ones at
    // their chosen rooting) cost the same in every resolution: each is
    // scored once, for its first occurrence.  Rooted trees come first.
    const std::size_t rootedCount = report.rootedGeneTrees.size();
    const std::vector<std::size_t> scoredAs =
        firstOfSameShape(rootedCount + report.unrootedGeneTrees.size(), [&](std::size_t k, auto&& id) {
            return k < rootedCount ? id(*report.rootedGeneTrees[k]) : id(*report.unrootedGeneTrees[k - rootedCount]);
        });
    std::vector<Gene> genes;
    auto add = [&](auto* g, GeneTreeRooted* r, GeneTreeUnrooted* u) {
        Gene gene{r, u, {}, report.costModel.units(g->duplications, g->losses), g->weight, {}};
        for (auto* leaf : g->leaves) gene.species.push_back(leaf->currentMapping()->number);
        std::sort(gene.species.begin(), gene.species.end());
        gene.species.erase(std::unique(gene.species.begin(), gene.species.end()), gene.species.end());
        // Only the trees scored need their mappings indexed.
        const bool scored = scoredAs[genes.size()] == genes.size();
        for (auto* n : g->nodes) {
            if (!scored) break;
            if (n->isLeaf()) continue;
            if constexpr (std::remove_pointer_t<decltype(n)>::unrooted) {
                for (int i = 0; i < 3; ++i)
                    if (n->mappings[i] != nullptr) gene.entries.push_back({n->mappings[i]->idx, nullptr, n, i});
            } else {
                gene.entries.push_back({n->mapping->idx, n, nullptr, -1});
            }
        }
        std::stable_sort(gene.entries.begin(), gene.entries.end(),
                         [](const Entry& x, const Entry& y) { return x.species < y.species; });
        genes.push_back(std::move(gene));
    };
    for (GeneTreeRooted* g : report.rootedGeneTrees) add(g, g, nullptr);
    for (GeneTreeUnrooted* g : report.unrootedGeneTrees) add(g, nullptr, g);
    auto holds = [&](const Gene& g, SpeciesNode* x) {
        const auto [first, last] = range[x->idx];
        auto it = std::lower_bound(g.species.begin(), g.species.end(), first);
        return it != g.species.end() && *it <= last;
    };

    std::vector<std::size_t> voters;
    std::vector<std::size_t> position(genes.size());  // by gene: its place among the voters
    std::vector<std::uint64_t> cost[2];
    for (SpeciesNode* v : preorder) {
        if (v->isLeaf() || v->parent() == nullptr) continue;
        SpeciesNode* a = v->child(0);
        SpeciesNode* b = v->child(1);
        SpeciesNode* c = v->getSibling();
        SpeciesNode* p = v->parent();
        voters.clear();
        for (std::size_t k = 0; k < genes.size(); ++k)
            if (holds(genes[k], a) && holds(genes[k], b) && holds(genes[k], c)) {
                position[k] = voters.size();
                voters.push_back(k);
            }
        // Under the interchange only the species set below v changes, so the
        // smallest one holding a gene node's species changes only where it
        // was v's or p's: those mappings are recomputed (the memoised LCA
        // stops at every other one, all still right) and afterwards put back.
        auto entriesOf = [](Gene& g, SpeciesNode* x) {
            return std::equal_range(g.entries.begin(), g.entries.end(), Entry{x->idx, nullptr, nullptr, 0},
                                    [](const Entry& e, const Entry& f) { return e.species < f.species; });
        };
        auto remap = [&](Gene& g) {
            const auto rv = entriesOf(g, v), rp = entriesOf(g, p);
            for (auto it = rv.first; it != rv.second; ++it) it->mapping() = nullptr;
            for (auto it = rp.first; it != rp.second; ++it) it->mapping() = nullptr;
            auto recompute = [&](const Entry& e) {
                if (e.rooted != nullptr) {
                    GeneNodeRooted* n = e.rooted;
                    report.getLCA(n);
                } else {
                    report.getLCA(e.unrooted, e.unrooted->neighbours[e.slot]);
                }
            };
            std::for_each(rv.first, rv.second, recompute);
            std::for_each(rp.first, rp.second, recompute);
        };
        auto restore = [&](Gene& g) {
            const auto rv = entriesOf(g, v), rp = entriesOf(g, p);
            for (auto it = rv.first; it != rv.second; ++it) it->mapping() = v;
            for (auto it = rp.first; it != rp.second; ++it) it->mapping() = p;
        };
        for (int alt = 0; alt < 2; ++alt) {
            SpeciesNode* moved = alt == 0 ? b : a;
            swapSubtrees(moved, c);
            st.numberTree();
            st.preprocessLCA();
            cost[alt].clear();
            for (std::size_t k : voters) {
                if (scoredAs[k] != k) {
                    // The first of its shape votes too, and before it.
                    cost[alt].push_back(cost[alt][position[scoredAs[k]]]);
                    continue;
                }
                Gene& g = genes[k];
                remap(g);
                cost[alt].push_back(g.rooted != nullptr ? report.cheapestCostMapped(*g.rooted)
                                                        : report.cheapestCostMapped(*g.unrooted));
                restore(g);
            }
            swapSubtrees(moved, c);
        }
        st.numberTree();
        st.preprocessLCA();
        BranchSupport& s = support[v->idx];
        s.defined = true;
        s.voters = static_cast<unsigned>(voters.size());
        for (std::size_t i = 0; i < voters.size(); ++i) {
            const Gene& g = genes[voters[i]];
            const std::uint64_t c3[3] = {g.cost, cost[0][i], cost[1][i]};
            const std::uint64_t best = std::min({c3[0], c3[1], c3[2]});
            const int winners = (c3[0] == best) + (c3[1] == best) + (c3[2] == best);
            for (int r = 0; r < 3; ++r)
                if (c3[r] == best) s.votes[r] += 1.0 / winners;
            for (int r = 0; r < 2; ++r)
                s.costIncrease[r] +=
                    g.weight * report.costModel.inModel(static_cast<double>(c3[r + 1]) - static_cast<double>(c3[0]));
        }
    }
    // Back to the mappings of the tree as reported.
    st.numberTree();
    st.preprocessLCA();
    for (GeneTreeRooted* g : report.rootedGeneTrees) report.mapGeneTree(*g);
    for (GeneTreeUnrooted* g : report.unrootedGeneTrees) report.mapGeneTree(*g, true);
    st.releaseLCA();
}

void Annotation::writeTableHeader(std::ostream& out, bool withSupport, bool withBootstrap) {
    out << "tree\tnode\tclade\tduplications\tlosses\tweighted_duplications\tweighted_losses";
    if (withSupport) out << "\tcost_increase_alt1\tcost_increase_alt2\tq1\tq2\tq3\tvoters";
    if (withBootstrap) out << "\tbootstrap";
    out << '\n';
}

void Annotation::writeTable(std::ostream& out, int treeIndex, bool header) const {
    const bool withSupport = !support.empty();
    const bool withBootstrap = !bootstrap.empty();
    if (header) writeTableHeader(out, withSupport, withBootstrap);
    for (SpeciesNode* x : preorder) {
        const NodeEvents& e = events[x->idx];
        out << treeIndex << '\t' << number[x->idx] << '\t' << clade(x) << '\t' << e.duplications << '\t' << e.losses
            << '\t' << formatDouble(e.weightedDuplications) << '\t' << formatDouble(e.weightedLosses);
        if (withSupport) {
            const BranchSupport& s = support[x->idx];
            if (s.defined) {
                out << '\t' << formatDouble(s.costIncrease[0]) << '\t' << formatDouble(s.costIncrease[1]);
                for (int r = 0; r < 3; ++r) out << '\t' << formatDouble(s.share(r));
                out << '\t' << s.voters;
            } else {
                out << "\tNA\tNA\tNA\tNA\tNA\tNA";
            }
        }
        if (withBootstrap) {
            if (!x->isLeaf() && x->parent() != nullptr)
                out << '\t' << formatDouble(bootstrap[x->idx]);
            else
                out << "\tNA";
        }
        out << '\n';
    }
}

void Annotation::writeAnnotatedNode(std::ostream& out, SpeciesNode* x) const {
    if (!x->isLeaf()) {
        out << '(';
        writeAnnotatedNode(out, x->child(0));
        out << ',';
        writeAnnotatedNode(out, x->child(1));
        out << ')';
    }
    const bool hasSupport = !support.empty() && support[x->idx].defined;
    if (x->isLeaf() || dynamic_cast<NamedSpeciesNode*>(x) != nullptr)
        SpeciesTree::writeName(out, label(x));
    else if (hasSupport)
        out << formatDouble(support[x->idx].share(0));
    const NodeEvents& e = events[x->idx];
    out << "[&&NHX:ND=" << number[x->idx] << ":D=" << e.duplications << ":L=" << e.losses
        << ":WD=" << formatDouble(e.weightedDuplications) << ":WL=" << formatDouble(e.weightedLosses);
    if (hasSupport) {
        const BranchSupport& s = support[x->idx];
        out << ":DC1=" << formatDouble(s.costIncrease[0]) << ":DC2=" << formatDouble(s.costIncrease[1])
            << ":Q1=" << formatDouble(s.share(0)) << ":Q2=" << formatDouble(s.share(1))
            << ":Q3=" << formatDouble(s.share(2)) << ":NV=" << s.voters;
    }
    if (!bootstrap.empty() && !x->isLeaf() && x->parent() != nullptr) out << ":B=" << formatDouble(bootstrap[x->idx]);
    out << ']';
}

void Annotation::writeAnnotatedTree(std::ostream& out) const {
    // A tree of one leaf is written "(a)", since a tree must begin with "(".
    const bool lone = report.speciesTree->root->isLeaf();
    if (lone) out << '(';
    writeAnnotatedNode(out, report.speciesTree->root);
    out << (lone ? ");\n" : ";\n");
}

template <class GeneTreeT>
void Annotation::writeReconciled(std::ostream& out, GeneTreeT& g) {
    using Node = typename GeneTreeT::GeneNode;
    using Named = typename GeneTreeT::NamedNodeType;
    auto write = [&](auto& self, Node* x) -> void {
        if (!x->isLeaf()) {
            out << '(';
            self(self, x->child(0));
            out << ',';
            self(self, x->child(1));
            out << ')';
        } else {
            GeneTreeT::writeName(out, static_cast<Named*>(x)->getLabel());
        }
        out << "[&&NHX:S=" << label(x->currentMapping());
        if (!x->isLeaf()) out << ":D=" << (Report::isDuplication(x) ? 'Y' : 'N');
        out << ']';
    };
    const bool lone = g.root->isLeaf();
    if (lone) out << '(';
    write(write, g.root);
    out << (lone ? ");\n" : ";\n");
}

void Annotation::writeReconciledTrees(std::ostream& out) {
    forEachGeneTreeInInputOrder([&](auto& g) { writeReconciled(out, g); });
}

void appendXmlText(std::string& out, const std::string& s) {
    // The runs between special characters are appended whole.
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char* entity = nullptr;
        switch (s[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            case '\'': entity = "&apos;"; break;
            default: continue;
        }
        out.append(s, from, i - from);
        out += entity;
        from = i + 1;
    }
    out.append(s, from, s.size() - from);
}

void writeXmlText(std::ostream& out, const std::string& s) {
    std::string text;
    appendXmlText(text, s);
    out << text;
}

void Annotation::writeSpeciesClade(std::ostream& out, SpeciesNode* x, int indent) const {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    out << pad << "<clade><name>";
    writeXmlText(out, label(x));
    out << "</name>";
    if (x->isLeaf()) {
        out << "</clade>\n";
        return;
    }
    out << '\n';
    writeSpeciesClade(out, x->child(0), indent + 1);
    writeSpeciesClade(out, x->child(1), indent + 1);
    out << pad << "</clade>\n";
}

template <class GeneTreeT>
void Annotation::writeRecGeneTree(std::ostream& out, GeneTreeT& g) {
    using Node = typename GeneTreeT::GeneNode;
    using Named = typename GeneTreeT::NamedNodeType;
    engine::buildRelevantTree(report.speciesTree->root, g, true);
    // The tree's text is made in one string and written whole.
    std::string& text = recText;
    text.clear();
    auto event = [&](const char* kind, SpeciesNode* at) {
        text += "<eventsRec><";
        text += kind;
        text += " speciesLocation=\"";
        text += xmlLabels[at->idx];
        text += "\"/></eventsRec>";
    };
    std::vector<LossStep> steps;
    auto write = [&](auto& self, Node* x) -> void {
        text += "<clade>";
        SpeciesNode* t = x->currentMapping();
        if (x->isLeaf()) {
            const std::string& name = static_cast<Named*>(x)->getLabel();
            text += "<name>";
            appendXmlText(text, name);
            text += "</name><eventsRec><leaf speciesLocation=\"";
            text += xmlLabels[t->idx];
            text += "\" geneName=\"";
            appendXmlText(text, name);
            text += "\"/></eventsRec></clade>\n";
            return;
        }
        const bool dup = Report::isDuplication(x);
        event(dup ? "duplication" : "speciation", t);
        text += '\n';
        for (int i = 0; i < 2; ++i) {
            Node* c = x->child(i);
            lossSteps(t, c->currentMapping(), dup, steps);
            // Each lost lineage: a speciation at the relevant node passed,
            // one side lost, the other side going on towards the child.
            const std::size_t lost = steps.size();
            for (const LossStep& s : steps) {
                text += "<clade>";
                event("speciation", s.at);
                text += "\n<clade><name>loss</name>";
                event("loss", s.lost);
                text += "</clade>\n";
            }
            self(self, c);
            for (std::size_t k = 0; k < lost; ++k) text += "</clade>\n";
        }
        text += "</clade>\n";
    };
    text += "<recGeneTree>\n<phylogeny rooted=\"true\">\n";
    write(write, g.root);
    text += "</phylogeny>\n</recGeneTree>\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void Annotation::writeRecPhyloXml(std::ostream& out) {
    xmlLabels.resize(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        xmlLabels[i].clear();
        appendXmlText(xmlLabels[i], labels[i]);
    }
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<recPhylo xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:schemaLocation=\"http://www.recg.org ./recGeneTreeXML.xsd\" xmlns=\"http://www.recg.org\">\n"
        << "<spTree>\n<phylogeny rooted=\"true\">\n";
    writeSpeciesClade(out, report.speciesTree->root, 0);
    out << "</phylogeny>\n</spTree>\n";
    forEachGeneTreeInInputOrder([&](auto& g) { writeRecGeneTree(out, g); });
    out << "</recPhylo>\n";
}

}  // namespace genedupreport
