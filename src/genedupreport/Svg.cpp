/*
 * Draws an annotated species tree as a standalone SVG picture with a legend, event counts on the
 * branches and optional support values. Everything is measured before anything is written, because
 * the svg header needs the final width and height. A first walk finds depths and leaf rows, label
 * widths then fix the column width, and x follows from depth while y follows from leaf order. The
 * output comes in layers: background, legend, branches, guides, branch labels, names. The per-node
 * arrays are all looked up by a node's idx, so they must cover the same numbering as the species
 * tree.
 */
#include "genedupreport/Svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace genedupreport {

namespace {

// A coordinate or size with one decimal.
std::string px(double v) {
    // snprintf never writes past the buffer; a result longer than 31 characters would be cut
    // short.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
}

std::string fixed2(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}

// Width of a text in a sans-serif font, estimated generously per character.
double textWidth(const std::string& s, double font) { return 0.62 * font * static_cast<double>(s.size()); }

}  // namespace

void writeSvg(std::ostream& out, const Annotation& a) {
    // The pointer is dereferenced unchecked, so the report must hold a species tree.
    SpeciesTree& st = *a.report.speciesTree;
    const std::size_t n = st.nodes.size();
    // An empty vector means that this kind of value is left out of both the labels and the legend.
    const bool withSupport = !a.support.empty();
    const bool withBootstrap = !a.bootstrap.empty();

    // Depths and leaf rows, from the pre-order (child 0 before child 1).
    std::vector<int> depth(n, 0);
    std::vector<SpeciesNode*> leaves;
    int maxDepth = 0;
    for (SpeciesNode* x : a.preorder) {
        // Pre-order puts a parent before its children, so the parent's depth is already final
        // here; the root keeps 0.
        if (x->parent() != nullptr) depth[x->idx] = depth[x->parent()->idx] + 1;
        maxDepth = std::max(maxDepth, depth[x->idx]);
        if (x->isLeaf()) leaves.push_back(x);
    }
    const double count = static_cast<double>(leaves.size());

    // Row height: 36 px up to 8 leaves, down to 24 px from 256 leaves on.
    const double t = std::clamp((std::log2(std::max(count, 1.0)) - 3.0) / 5.0, 0.0, 1.0);
    // For 32 leaves, t = (5 - 3) / 5 = 0.4 and the row is 31.2 px. The fonts, margin and paddings
    // below scale with it.
    const double row = 36.0 - 12.0 * t;
    const double nameFont = 0.62 * row;
    const double labelFont = 0.40 * row;
    const double legendFont = std::max(13.0, 0.45 * row);

    // Used only for measuring. The drawing loop writes the same text in coloured pieces, so a
    // change to one must be made in the other.
    auto eventLabel = [&](SpeciesNode* x) {
        const NodeEvents& e = a.events[x->idx];
        return std::to_string(e.duplications) + " / " + std::to_string(e.losses);
    };
    // Gives for example "0.93 | 87%", either half alone, or an empty string. Leaves and the root
    // get no bootstrap value.
    auto supportLabel = [&](SpeciesNode* x) {
        std::string s;
        if (withSupport && a.support[x->idx].defined) s = fixed2(a.support[x->idx].share(0));
        if (withBootstrap && !x->isLeaf() && x->parent() != nullptr) {
            if (!s.empty()) s += " | ";
            s += std::to_string(static_cast<int>(std::lround(100.0 * a.bootstrap[x->idx]))) + "%";
        }
        return s;
    };
    double column = 3.0 * row;
    double nameWidth = 0;
    for (SpeciesNode* x : a.preorder) {
        // All columns share one width, that of the widest label plus padding, but at least three
        // rows. With 36 px rows, "12 / 3" needs about 53.6 + 21.6 = 75.2 px, so the minimum of 108
        // stays.
        column = std::max(column, textWidth(eventLabel(x), labelFont) + 0.6 * row);
        column = std::max(column, textWidth(supportLabel(x), labelFont) + 0.6 * row);
        if (x->isLeaf()) nameWidth = std::max(nameWidth, textWidth(a.label(x), nameFont));
    }

    // The legend's lines.
    std::vector<std::string> legend = {
        "Species tree: " + std::to_string(leaves.size()) + " species, " +
            std::to_string(a.report.rootedGeneTrees.size() + a.report.unrootedGeneTrees.size()) + " gene trees",
        "Above each branch: duplications (red) / losses (blue) on it, summed over the gene trees"};
    if (withSupport || withBootstrap) {
        // The halves follow the order and the separator used in supportLabel.
        std::string s = "Below each internal branch: ";
        if (withSupport) s += "share of the deciding gene trees that prefer it to both NNI alternatives";
        if (withSupport && withBootstrap) s += " | ";
        if (withBootstrap) s += "bootstrap frequency of the clade";
        legend.push_back(s);
    }
    const double margin = row;
    const double legendHeight = legendFont * 1.5 * static_cast<double>(legend.size()) + 0.5 * row;
    const double top = margin + legendHeight;
    const double treeWidth = column * (maxDepth + 1);
    const double nameGap = 0.4 * row;
    double width = margin + treeWidth + nameGap + nameWidth + margin;
    // A long legend line can be wider than the tree and then sets the picture's width.
    for (const std::string& line : legend) width = std::max(width, 2 * margin + textWidth(line, legendFont));
    const double height = top + row * count + margin;

    // The root ends one column right of the margin, leaving room for its stub; the deepest leaf
    // ends exactly at margin + treeWidth.
    auto xOf = [&](SpeciesNode* x) { return margin + column * (depth[x->idx] + 1); };
    std::vector<double> y(n, 0);
    for (std::size_t i = 0; i < leaves.size(); ++i) y[leaves[i]->idx] = top + row * (static_cast<double>(i) + 0.5);
    // Reverse pre-order reaches both children before their parent, so their y values are ready to
    // be averaged.
    for (auto it = a.preorder.rbegin(); it != a.preorder.rend(); ++it)
        if (!(*it)->isLeaf()) y[(*it)->idx] = 0.5 * (y[(*it)->child(0)->idx] + y[(*it)->child(1)->idx]);

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << px(width) << "\" height=\"" << px(height)
        << "\" viewBox=\"0 0 " << px(width) << ' ' << px(height) << "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<g font-size=\"" << px(legendFont) << "\" fill=\"#222\">\n";
    for (std::size_t i = 0; i < legend.size(); ++i) {
        // SVG places text by its baseline, hence the extra font size below the top of each line.
        out << "<text x=\"" << px(margin) << "\" y=\"" << px(margin + legendFont * (1.5 * static_cast<double>(i) + 1))
            << "\">";
        writeXmlText(out, legend[i]);
        out << "</text>\n";
    }
    out << "</g>\n";

    // Branches: the horizontal line of every node (the root's stub from the
    // left edge), the vertical line joining each internal node's children.
    out << "<g stroke=\"#222\" stroke-width=\"" << px(std::max(1.0, row / 16)) << "\" fill=\"none\">\n";
    for (SpeciesNode* x : a.preorder) {
        const double x1 = x->parent() != nullptr ? xOf(x->parent()) : margin;
        out << "<line x1=\"" << px(x1) << "\" y1=\"" << px(y[x->idx]) << "\" x2=\"" << px(xOf(x)) << "\" y2=\""
            << px(y[x->idx]) << "\"/>\n";
        // Both children's horizontal lines start at this x, so the vertical line spans exactly
        // from one to the other.
        if (!x->isLeaf())
            out << "<line x1=\"" << px(xOf(x)) << "\" y1=\"" << px(y[x->child(0)->idx]) << "\" x2=\"" << px(xOf(x))
                << "\" y2=\"" << px(y[x->child(1)->idx]) << "\"/>\n";
    }
    out << "</g>\n";
    // Dotted guides from each leaf to its aligned name.
    out << "<g stroke=\"#999\" stroke-width=\"1\" stroke-dasharray=\"2,3\">\n";
    // Leaves at the greatest depth already touch the name column and need no guide.
    for (SpeciesNode* x : leaves)
        if (xOf(x) < margin + treeWidth)
            out << "<line x1=\"" << px(xOf(x)) << "\" y1=\"" << px(y[x->idx]) << "\" x2=\"" << px(margin + treeWidth)
                << "\" y2=\"" << px(y[x->idx]) << "\"/>\n";
    out << "</g>\n";

    // Labels of every branch, centred in the branch's column.
    out << "<g font-size=\"" << px(labelFont) << "\" text-anchor=\"middle\">\n";
    for (SpeciesNode* x : a.preorder) {
        const double cx = xOf(x) - 0.5 * column;
        const NodeEvents& e = a.events[x->idx];
        // The baseline sits slightly above the branch; the support label's is 0.44 rows below it,
        // which leaves room for its 0.40-row font.
        out << "<text x=\"" << px(cx) << "\" y=\"" << px(y[x->idx] - 0.14 * row) << "\"><tspan fill=\"#c0392b\">"
            << e.duplications << "</tspan><tspan fill=\"#555\"> / </tspan><tspan fill=\"#1f5fa8\">" << e.losses
            << "</tspan></text>\n";
        const std::string s = supportLabel(x);
        if (!s.empty())
            out << "<text x=\"" << px(cx) << "\" y=\"" << px(y[x->idx] + 0.44 * row) << "\" fill=\"#2d6a2d\">" << s
                << "</text>\n";
    }
    out << "</g>\n";

    // Leaf names.
    out << "<g font-size=\"" << px(nameFont) << "\" fill=\"#000\">\n";
    for (SpeciesNode* x : leaves) {
        // Lowering the baseline by about a third of the font size centres the name on its row.
        out << "<text x=\"" << px(margin + treeWidth + nameGap) << "\" y=\"" << px(y[x->idx] + 0.35 * nameFont)
            << "\">";
        writeXmlText(out, a.label(x));
        out << "</text>\n";
    }
    out << "</g>\n</svg>\n";
}

}  // namespace genedupreport
