/*
 * Turns a counted report into event totals per species node, tables, annotated species trees and
 * reconciled gene trees in NHX and recPhyloXML. The constructor numbers and labels the species
 * nodes, and the results per node are looked up by idx. Gene trees are read from a flat copy made
 * on first use: computeEvents sums over it, and the reconciled writers cut it into pieces of
 * consecutive trees, make their texts on pool workers and write them in input order. Those texts
 * are joined from fragments that makeReconciledTexts must prepare first. computeEvents must run
 * before writeTable or writeAnnotatedTree, which read its totals.
 */
#include "genedupreport/Annotation.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/TreeSetBase.h"
#include "tree/OrderedPieces.h"

namespace genedupreport {

// Walks the tree with an explicit stack to number it in preorder, then labels it in a second pass,
// since an unnamed node's label contains its number.
Annotation::Annotation(Report& r, WorkerPool* shared_) : report(r), shared(shared_) {
    SpeciesTree& st = *report.speciesTree;
    number.assign(st.nodes.size(), 0);
    std::vector<SpeciesNode*> stack{st.root};
    while (!stack.empty()) {
        SpeciesNode* x = stack.back();
        stack.pop_back();
        preorder.push_back(x);
        number[x->idx] = static_cast<int>(preorder.size());
        // Child 1 is pushed first so that child 0 is popped first: the whole subtree of child 0 is
        // numbered before child 1.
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

// Collects the leaf names with an explicit stack and sorts them at the end, so the text does not
// depend on the order of the children. For a leaf the result is its own name.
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

// Pairs each tree's inputIndex with its position and sorts by the index. Two rooted trees with
// indices 2 and 0 and an unrooted one with index 1 give the pairs (2,0), (0,1), (1,2), hence the
// result 1, 2, 0.
std::vector<std::size_t> Annotation::inputOrder() const {
    std::vector<std::pair<int, std::size_t>> order;  // (input index, position in rooted-then-unrooted)
    const std::size_t nr = report.rootedGeneTrees.size();
    for (std::size_t i = 0; i < nr; ++i) order.emplace_back(report.rootedGeneTrees[i]->inputIndex, i);
    for (std::size_t i = 0; i < report.unrootedGeneTrees.size(); ++i)
        order.emplace_back(report.unrootedGeneTrees[i]->inputIndex, nr + i);
    // Stability keeps trees with equal indices in the order they were added, which puts rooted
    // before unrooted.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> out;
    out.reserve(order.size());
    for (const auto& [index, k] : order) out.push_back(k);
    return out;
}

// The order, rooted then unrooted, must stay that of the flat copy: computeEvents pairs totals[k]
// with genes[k].
std::vector<Annotation::GeneTotals> Annotation::geneTotals() const {
    std::vector<GeneTotals> out;
    out.reserve(report.rootedGeneTrees.size() + report.unrootedGeneTrees.size());
    auto add = [&](const auto& g) { out.push_back({g.weight, report.costModel.units(g.duplications, g.losses)}); };
    for (const auto* g : report.rootedGeneTrees) add(*g);
    for (const auto* g : report.unrootedGeneTrees) add(*g);
    return out;
}

// The first call builds the copy and later calls return the same one, whatever thread count they
// pass. The LCA tables are needed for the building alone and are released right after it.
const FlatGenes& Annotation::flatGenes(int threads) {
    if (flat == nullptr) {
        SpeciesTree& st = *report.speciesTree;
        st.numberTree();
        st.preprocessLCA();
        flat = std::make_unique<FlatGenes>(report, workers(threads));
        st.releaseLCA();
    }
    return *flat;
}

// Starts from zeroed events, so a repeated call replaces the totals instead of adding to them.
// Weights come from geneTotals, duplications and loss counts from the flat copy.
void Annotation::computeEvents(int threads) {
    SpeciesTree& st = *report.speciesTree;
    events.assign(st.nodes.size(), {});
    const FlatGenes& genes = flatGenes(threads);
    // Tree by tree in order, so that the weighted sums come out the same
    // whatever the flat copy was made on.
    const std::vector<GeneTotals> totals = geneTotals();
    for (std::size_t k = 0; k < genes.size(); ++k) {
        const FlatGenes::Tree& g = genes[k];
        const FlatGenes::Chunk& c = *g.chunk;
        const double w = totals[k].weight;
        for (std::uint32_t i = g.first; i < g.first + g.size; ++i) {
            if (c.duplication[i] != 0) {
                NodeEvents& e = events[c.species[i]];
                ++e.duplications;
                e.weightedDuplications += w;
            }
        }
        // The weight once per loss, as a sum loss by loss comes out.
        for (std::size_t l = g.firstCount; l < g.firstCount + g.counts; ++l) {
            NodeEvents& e = events[c.lossCounts[l].species];
            const std::uint64_t count = c.lossCounts[l].count;
            e.losses += count;
            double sum = e.weightedLosses;
            // Multiplying instead would round differently: from a total of 0, ten additions of 0.1
            // give 0.9999999999999999, while 10 * 0.1 gives 1.
            for (std::uint64_t j = 0; j < count; ++j) sum += w;
            e.weightedLosses = sum;
        }
    }
}

// Aims at eight pieces per thread, within the bounds given. With 100000 nodes, 4 threads and
// bounds 512 and 2048, 100000 / 32 = 3125 is cut to 2048. Trees are not split, so a piece can be
// much larger than the target.
Annotation::Pieces Annotation::inputPieces(int threads, std::size_t smallest, std::size_t largest) {
    const FlatGenes& genes = flatGenes(threads);
    Pieces p;
    p.order = inputOrder();
    for (std::size_t k : p.order) p.nodes += genes[k].size;
    const std::size_t target =
        std::clamp<std::size_t>(p.nodes / (8 * static_cast<std::size_t>(std::max(threads, 1))), smallest, largest);
    p.starts.push_back(0);
    std::size_t sum = 0;
    for (std::size_t k = 0; k < p.order.size(); ++k) {
        sum += genes[p.order[k]].size;
        // A piece is closed once it reaches the target, but not after the last tree, which would
        // leave an empty piece at the end. Tree sizes 600, 100, 500, 10 with target 512 give the
        // starts 0, 1, 3 and the end mark 4.
        if (sum >= target && k + 1 < p.order.size()) {
            p.starts.push_back(k + 1);
            sum = 0;
        }
    }
    // The end mark lets piece i run up to starts[i + 1] for the last piece too. Without gene trees
    // starts is 0, 0: one empty piece, so count() is still at least 1.
    p.starts.push_back(p.order.size());
    return p;
}

template <class Reserve, class TextOf>
void Annotation::writeInInputOrder(const std::vector<std::ostream*>& outs, int threads, Reserve&& reserve,
                                   TextOf&& textOf) {
    threads = std::max(threads, 1);
    // Several pieces per worker, so that they spread evenly; small, so that
    // the few texts held at once are made and written from the cache, their
    // buffers used again piece after piece instead of taken fresh from the
    // system.
    const Pieces p = inputPieces(threads, 512, 2048);
    // inputPieces has gone through flatGenes, so the copy exists by now.
    const FlatGenes& genes = *flat;
    OrderedPieces texts(outs, p.count(), 2 * static_cast<std::size_t>(threads) + 2);
    texts.write(workers(threads), [&](std::size_t piece, int worker, std::string* text) {
        reserve(p.nodesIn(piece, genes), text);
        for (std::size_t k = p.starts[piece]; k < p.starts[piece + 1]; ++k) textOf(genes[p.order[k]], text, worker);
    });
}

// The columns and their order must match the rows of writeTable: seven fixed ones, six for
// support, one for bootstrap.
void Annotation::writeTableHeader(std::ostream& out, bool withSupport, bool withBootstrap) {
    out << "tree\tnode\tclade\tduplications\tlosses\tweighted_duplications\tweighted_losses";
    if (withSupport) out << "\tcost_increase_alt1\tcost_increase_alt2\tq1\tq2\tq3\tvoters";
    if (withBootstrap) out << "\tbootstrap";
    out << '\n';
}

// Support and bootstrap columns appear when their vectors are filled, for the whole table at once,
// so that every row has the same number of columns.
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
                // One NA for each of the six support columns keeps the bootstrap column in its
                // place.
                out << "\tNA\tNA\tNA\tNA\tNA\tNA";
            }
        }
        if (withBootstrap) {
            // A clade frequency is shown for internal nodes below the root; leaves and the root
            // get NA.
            if (!x->isLeaf() && x->parent() != nullptr)
                out << '\t' << formatDouble(bootstrap[x->idx]);
            else
                out << "\tNA";
        }
        out << '\n';
    }
}

// Writes the children before the node's own name and NHX block, as Newick requires.
void Annotation::writeAnnotatedNode(std::ostream& out, SpeciesNode* x) const {
    if (!x->isLeaf()) {
        out << '(';
        writeAnnotatedNode(out, x->child(0));
        out << ',';
        writeAnnotatedNode(out, x->child(1));
        out << ')';
    }
    // The place after the closing parenthesis holds one value: the name if there is one, else the
    // share of votes for the tree's own resolution. With 3 of 4 votes that is 0.75. An unnamed
    // node without support leaves it empty, and its number is still found in ND.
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
    // For a lone leaf the added parenthesis closes after the leaf's NHX block, just before the
    // semicolon.
    out << (lone ? ");\n" : ";\n");
}

// Nodes lie in preorder: the first child of x is x + 1, and end[x + 1] is the index just past that
// child's subtree, where the second child starts. For ((a,b),c) the indices are root 0, inner node
// 1, a 2, b 3, c 4, so end[1] is 4. A null label marks an internal node.
void Annotation::appendReconciled(std::string& text, const FlatGenes::Tree& g) const {
    const FlatGenes::Chunk& c = *g.chunk;
    const ReconciledTexts& t = reconciledTexts;
    auto write = [&](auto& self, std::uint32_t x) -> void {
        if (c.label[x] == nullptr) {
            text += '(';
            self(self, x + 1);
            text += ',';
            self(self, c.end[x + 1]);
            // The fragment begins with the closing parenthesis. For species idx 3 a duplication
            // takes entry 7, a speciation entry 6.
            text += t.nhxInternal[2 * c.species[x] + (c.duplication[x] != 0 ? 1 : 0)];
        } else {
            appendNewickName(text, *c.label[x]);
            text += t.nhxLeaf[c.species[x]];
        }
    };
    const bool lone = g.size == 1;
    if (lone) text += '(';
    write(write, g.first);
    text += lone ? ");\n" : ";\n";
}

// Builds the fragments once per output run, so that the workers append ready strings and only read
// this shared table.
void Annotation::makeReconciledTexts() {
    ReconciledTexts& t = reconciledTexts;
    const std::size_t n = labels.size();
    for (auto* v : {&t.nhxLeaf, &t.speciation, &t.duplication, &t.lossAt, &t.lossIn, &t.leafAt}) v->assign(n, {});
    t.nhxInternal.assign(2 * n, {});
    t.nhxPerNode = t.xmlPerNode = 0;
    std::string xml;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string nhx = "[&&NHX:S=" + labels[i];
        t.nhxLeaf[i] = nhx + "]";
        t.nhxInternal[2 * i] = ")" + nhx + ":D=N]";
        t.nhxInternal[2 * i + 1] = ")" + nhx + ":D=Y]";
        xml.clear();
        // The label is escaped here once for all the XML fragments below; the NHX fragments take
        // it as it is.
        appendXmlText(xml, labels[i]);
        // This clade and the duplication's are left open on purpose: the children go inside, and
        // appendRecGeneTree writes the closing tag.
        t.speciation[i] = "<clade><eventsRec><speciation speciesLocation=\"" + xml + "\"/></eventsRec>\n";
        t.duplication[i] = "<clade><eventsRec><duplication speciesLocation=\"" + xml + "\"/></eventsRec>\n";
        // Opens two clades: the surviving lineage's, which stays open, and inside it the lost
        // one's, which lossIn closes.
        t.lossAt[i] =
            "<clade><eventsRec><speciation speciesLocation=\"" + xml + "\"/></eventsRec>\n<clade><name>loss</name>";
        t.lossIn[i] = "<eventsRec><loss speciesLocation=\"" + xml + "\"/></eventsRec></clade>\n";
        t.leafAt[i] = "</name><eventsRec><leaf speciesLocation=\"" + xml + "\" geneName=\"";
        // The D=N and D=Y forms have the same length, so one of them is enough. For the label n7
        // it is 17 characters, which makes 51 per node.
        t.nhxPerNode = std::max(t.nhxPerNode, 3 * t.nhxInternal[2 * i].size());
        t.xmlPerNode = std::max(t.xmlPerNode, 3 * std::max(t.speciation[i].size(), t.leafAt[i].size()));
    }
}

// Escapes all five special characters, so the result fits both element text and quoted attribute
// values. For A&B the loop appends A and the entity and sets from to 2; the append after the loop
// adds B.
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
            // This continues the for loop, not just the switch: an ordinary character stays in the
            // pending run.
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

// Recurses with one more space of indent per level. A leaf is closed on its own line, an internal
// node after both children.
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

// Writes one gene tree recursively, with the losses of each edge nested between parent and child.
// The fragments must be made and the species tree's LCA tables held while this runs.
void Annotation::appendRecGeneTree(std::string& text, const FlatGenes::Tree& g, GeneSpecies& relevant) const {
    const FlatGenes::Chunk& c = *g.chunk;
    const ReconciledTexts& t = reconciledTexts;
    const SpeciesTree& st = *report.speciesTree;
    // The tree's relevant tree, where its losses are found again edge by edge.
    std::vector<SpeciesNode*>& leafSpecies = relevant.scratch;
    leafSpecies.clear();
    for (std::uint32_t i = g.first; i < g.first + g.size; ++i)
        if (c.label[i] != nullptr) leafSpecies.push_back(st.nodes[c.species[i]]);
    relevant.assignSpecies(leafSpecies, [](SpeciesNode* x) { return x; });
    std::vector<LossStep>& steps = relevant.steps;
    auto write = [&](auto& self, std::uint32_t x) -> void {
        const std::uint32_t at = c.species[x];
        if (c.label[x] != nullptr) {
            const std::string& name = *c.label[x];
            text += "<clade><name>";
            const std::size_t from = text.size();
            appendXmlText(text, name);
            const std::size_t length = text.size() - from;
            text += t.leafAt[at];
            // The escaped name is copied from the text itself, so it is escaped once though
            // written twice, as clade name and as geneName. The start and length were taken before
            // leafAt was appended.
            text.append(text, from, length);
            text += "\"/></eventsRec></clade>\n";
            return;
        }
        text += c.duplication[x] != 0 ? t.duplication[at] : t.speciation[at];
        for (const std::uint32_t child : {x + 1, c.end[x + 1]}) {
            // Each lost lineage: a speciation at the relevant node passed,
            // one side lost, the other side going on towards the child.
            relevant.lossSteps(st.nodes[c.species[x]], st.nodes[c.species[child]], c.duplication[x] != 0, steps);
            // The count must be kept before the recursion, because deeper edges refill the same
            // steps buffer. Two losses on an edge leave two clades open around the child, and
            // exactly two closing tags must follow it.
            const std::size_t lost = steps.size();
            for (const LossStep& l : steps) {
                text += t.lossAt[l.at->idx];
                text += t.lossIn[l.lost->idx];
            }
            self(self, child);
            for (std::size_t l = 0; l < lost; ++l) text += "</clade>\n";
        }
        text += "</clade>\n";
    };
    text += "<recGeneTree>\n<phylogeny rooted=\"true\">\n";
    write(write, g.first);
    text += "</phylogeny>\n</recGeneTree>\n";
}

// When both formats are asked for, texts[0] is the NHX text and texts[1] the XML one; with one
// format its text is texts[0]. This has to agree with the order in which the callers fill outs.
void Annotation::reserveReconciled(std::string* texts, std::size_t nodes, bool nhx, bool xml) const {
    if (nhx) texts++->reserve(nodes * reconciledTexts.nhxPerNode);
    if (xml) texts->reserve(nodes * reconciledTexts.xmlPerNode);
}

void Annotation::appendReconciledTexts(const FlatGenes::Tree& g, std::string* texts, bool nhx, bool xml, int worker) {
    if (nhx) appendReconciled(*texts++, g);
    if (!xml) return;
    // Each worker index has its own slot, made on first use. The vector already has its full size,
    // so no slot moves while others are in use.
    std::unique_ptr<GeneSpecies>& relevant = relevantTrees[static_cast<std::size_t>(worker)];
    if (relevant == nullptr) relevant = std::make_unique<GeneSpecies>(*report.speciesTree);
    appendRecGeneTree(*texts, g, *relevant);
}

// Holds the LCA tables for as long as the object lives. Without XML it does nothing, and held
// stays false so that the destructor releases nothing.
Annotation::RelevantTrees::RelevantTrees(Annotation& a, bool xml, std::size_t workers) : annotation(a) {
    if (!xml) return;
    SpeciesTree& st = *annotation.report.speciesTree;
    st.numberTree();
    st.preprocessLCA();
    annotation.relevantTrees.resize(workers);
    held = true;
}

Annotation::RelevantTrees::~RelevantTrees() {
    if (!held) return;
    // The relevant trees go before the tables they were built with.
    annotation.relevantTrees.clear();
    annotation.report.speciesTree->releaseLCA();
}

// Writes the complete species tree but leaves the root element open for the gene trees;
// kRecPhyloXmlTail closes it.
void Annotation::writeRecPhyloXmlHead(std::ostream& xml) const {
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<recPhylo xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:schemaLocation=\"http://www.recg.org ./recGeneTreeXML.xsd\" xmlns=\"http://www.recg.org\">\n"
        << "<spTree>\n<phylogeny rooted=\"true\">\n";
    writeSpeciesClade(xml, report.speciesTree->root, 0);
    xml << "</phylogeny>\n</spTree>\n";
}

namespace {
constexpr const char* kRecPhyloXmlTail = "</recPhylo>\n";
}  // namespace

// Writes both formats on the calling thread's watch and returns when they are complete. With both
// streams null nothing is written.
void Annotation::writeReconciled(std::ostream* nhx, std::ostream* xml, int threads) {
    makeReconciledTexts();
    if (xml != nullptr) writeRecPhyloXmlHead(*xml);
    std::vector<std::ostream*> outs;
    for (std::ostream* out : {nhx, xml})
        if (out != nullptr) outs.push_back(out);
    if (outs.empty()) return;
    // Has to come before the RelevantTrees object: a first build ends by releasing the LCA tables,
    // which must not happen while the workers need them.
    flatGenes(threads);  // (made with LCA tables of its own, released after)
    // Sized by the pool and not by threads, since a shared pool is handed out whatever its own
    // size.
    const RelevantTrees relevant(*this, xml != nullptr, static_cast<std::size_t>(workers(threads).size()));
    writeInInputOrder(
        outs, threads,
        [&](std::size_t nodes, std::string* texts) { reserveReconciled(texts, nodes, nhx != nullptr, xml != nullptr); },
        [&](const FlatGenes::Tree& g, std::string* texts, int worker) {
            appendReconciledTexts(g, texts, nhx != nullptr, xml != nullptr, worker);
        });
    if (xml != nullptr) *xml << kRecPhyloXmlTail;
}

void Annotation::startReconciled(std::ostream* nhx, std::ostream* xml, int threads) {
    // Waits for the writers of an earlier call, whose buffers are about to be replaced; an error
    // of theirs is thrown from here.
    finishReconciled();
    std::vector<std::ostream*> outs;
    for (std::ostream* out : {nhx, xml})
        if (out != nullptr) outs.push_back(out);
    const Pieces p = inputPieces(threads, 512, 16384);
    // The texts held grow with the nodes, and in recPhyloXML with the losses.
    std::uint64_t held = p.nodes;
    // With 600000 gene nodes and 500000 losses the sum of 1100000 is above kHeldNodes (1048576),
    // so the XML is written directly, while NHX alone would be held.
    if (xml != nullptr)
        for (std::size_t k = 0; k < flat->size(); ++k) held += (*flat)[k].losses;
    if (threads <= 1 || outs.empty() || held > kHeldNodes) {
        writeReconciled(nhx, xml, threads);
        return;
    }
    makeReconciledTexts();
    // The recPhyloXML's head reads the species tree, which the support
    // changes for a while: it is written here, before the writers start.
    if (xml != nullptr) writeRecPhyloXmlHead(*xml);
    const std::size_t streams = outs.size(), pieces = p.count();
    // The buffers, flags and error slots get their full size before a thread starts, and are not
    // resized while writers run: those hold references into them.
    heldTexts.assign(pieces * streams, std::string());
    heldMade.assign(pieces, 0);
    heldFailed = false;
    writerErrors.assign(streams, nullptr);
    for (std::size_t s = 0; s < streams; ++s) {
        // The locals are captured by value because the writer can outlive this call.
        writers.emplace_back([this, s, streams, pieces, out = outs[s], tail = outs[s] == xml] {
            try {
                for (std::size_t piece = 0; piece < pieces; ++piece) {
                    {
                        std::unique_lock<std::mutex> hold(heldLock);
                        heldReady.wait(hold, [&] { return heldMade[piece] != 0 || heldFailed; });
                        // Woken without the piece being made means that the making stopped: the
                        // writer ends without the tail.
                        if (heldMade[piece] == 0) return;
                    }
                    // Read without the lock: the flag was set after the text was complete, and the
                    // text is not touched again before the writers are joined.
                    const std::string& text = heldTexts[piece * streams + s];
                    out->write(text.data(), static_cast<std::streamsize>(text.size()));
                }
                if (tail) *out << kRecPhyloXmlTail;
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it is kept in
                // this writer's own slot for finishReconciled.
                writerErrors[s] = std::current_exception();
            }
        });
    }
    const FlatGenes& genes = *flat;
    try {
        // Lives inside the try block, so the LCA tables are released before this function returns.
        // The writers need nothing but the held texts.
        const RelevantTrees relevant(*this, xml != nullptr, static_cast<std::size_t>(workers(threads).size()));
        workers(threads).forEach(pieces, [&](std::size_t piece, int worker) {
            std::string* texts = &heldTexts[piece * streams];
            reserveReconciled(texts, p.nodesIn(piece, genes), nhx != nullptr, xml != nullptr);
            for (std::size_t k = p.starts[piece]; k < p.starts[piece + 1]; ++k)
                appendReconciledTexts(genes[p.order[k]], texts, nhx != nullptr, xml != nullptr, worker);
            std::lock_guard<std::mutex> hold(heldLock);
            heldMade[piece] = 1;
            heldReady.notify_all();
        });
    } catch (...) {
        // Writers waiting for a piece that will not come must be woken and joined before the error
        // goes on to the caller.
        stopWriters();
        throw;
    }
}

// The flag is set under the lock so that a writer about to wait cannot miss it. Pieces already
// made are still written: with all of them made, the writers finish their whole output. Without
// writers this has no effect on the output.
void Annotation::stopWriters() {
    {
        std::lock_guard<std::mutex> hold(heldLock);
        heldFailed = true;
        heldReady.notify_all();
    }
    for (std::thread& w : writers) w.join();
    writers.clear();
}

// Needs no stop flag, since the writers are left running only when all pieces were made. Calling
// it with no writers is harmless.
void Annotation::finishReconciled() {
    for (std::thread& w : writers) w.join();
    writers.clear();
    heldTexts.clear();
    heldTexts.shrink_to_fit();
    std::vector<std::exception_ptr> errors;
    // The errors are taken out of the member before one is thrown, so that a second call does not
    // throw it again. If several writers failed, the first in stream order is reported.
    errors.swap(writerErrors);
    for (const std::exception_ptr& e : errors)
        if (e != nullptr) std::rethrow_exception(e);
}

// The writers use members of this object, and destroying a thread that is still joinable would end
// the program, so they are joined first.
Annotation::~Annotation() { stopWriters(); }

}  // namespace genedupreport
