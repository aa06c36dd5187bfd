#include "tree/Resolve.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "tree/Globals.h"
#include "tree/Input.h"

namespace {

// A node of the input with three or more children.
struct Group {
    std::size_t open = 0;                 // index of its "("
    std::size_t close = 0;                // index of its ")"
    std::vector<std::size_t> commas;      // indices of its own commas
    // The binary resolution: entries 0 .. k-1 are the children, every later
    // entry joins two earlier ones (left written first); the last two
    // entries left over are the node's own two children.
    std::vector<std::pair<int, int>> joins;
    int top[2] = {0, 0};
};

struct Scan {
    std::vector<Group> groups;  // in the order of their "(" (pre-order)
    bool readable = true;
    struct Extra {
        std::size_t at;  // the comma before an extra child
        int line, column;
    };
    std::vector<Extra> extras;  // the multifurcations to warn about
};

// Finds the groups; on text the reader would reject, readable is false.
Scan findGroups(const std::string& text, bool unrootedByDefault) {
    Scan scan;
    struct Open {
        std::size_t at;
        std::vector<std::size_t> commas;
        std::vector<std::pair<int, int>> commaPositions;  // line and column of each comma
        bool childHasText = false;
    };
    std::vector<Open> stack;
    bool unrooted = unrootedByDefault;
    int line = 1, column = 1;
    const std::size_t n = text.size();
    auto advance = [&](std::size_t i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    };
    for (std::size_t i = 0; i < n; advance(i), ++i) {
        const char c = text[i];
        if (c == '[') {
            const std::size_t end = text.find(']', i);
            const std::size_t last = end == std::string::npos ? n - 1 : end;
            if (stack.empty()) {
                const std::string comment = text.substr(i, last - i + 1);
                if (comment == "[&U]") unrooted = true;
                if (comment == "[&R]") unrooted = false;
            }
            for (; i < last; ++i) advance(i);
            continue;
        }
        if (c == '\'' || c == '"') {
            std::size_t j = i + 1;
            while (j < n && text[j] != '\'' && text[j] != '"') ++j;
            if (!stack.empty()) stack.back().childHasText = true;
            for (; i < j && i + 1 < n; ++i) advance(i);
            continue;
        }
        if (c == '(') {
            if (!stack.empty()) stack.back().childHasText = true;
            stack.push_back(Open{i, {}, {}, false});
            continue;
        }
        if (stack.empty()) {
            if (c == ')' || c == ',') scan.readable = false;
            if (c == ';') unrooted = unrootedByDefault;
            continue;
        }
        Open& top = stack.back();
        if (c == ',' || c == ')') {
            if (!top.childHasText) scan.readable = false;
            top.childHasText = false;
            if (c == ',') {
                top.commas.push_back(i);
                top.commaPositions.emplace_back(line, column);
                continue;
            }
            const std::size_t children = top.commas.size() + 1;
            if (children >= 3) {
                Group g;
                g.open = top.at;
                g.close = i;
                g.commas = top.commas;
                scan.groups.push_back(std::move(g));
                const bool writtenUnrooted = stack.size() == 1 && unrooted && children == 3;
                if (!writtenUnrooted)
                    for (std::size_t k = 1; k < top.commas.size(); ++k)
                        scan.extras.push_back(
                            {top.commas[k], top.commaPositions[k].first, top.commaPositions[k].second});
            }
            stack.pop_back();
            continue;
        }
        if (!Input::isBlank(c)) top.childHasText = true;
    }
    if (!stack.empty()) scan.readable = false;
    // Groups were found at their ")"; the reader resolves them in the order
    // of their "(" and warns in the order of the text.
    std::sort(scan.groups.begin(), scan.groups.end(), [](const Group& a, const Group& b) { return a.open < b.open; });
    std::sort(scan.extras.begin(), scan.extras.end(),
              [](const Scan::Extra& a, const Scan::Extra& b) { return a.at < b.at; });
    return scan;
}

// The reader's resolution of k children: two drawn entries are joined into a
// new entry appended to the list, until two are left.  Entries are numbered
// in the order the reader creates their nodes, and a node's children keep
// that order.
void drawJoins(Group& g) {
    const int k = static_cast<int>(g.commas.size()) + 1;
    std::vector<int> list(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) list[static_cast<std::size_t>(i)] = i;
    int next = k;
    while (list.size() >= 3) {
        int drawn[2];
        for (int& d : drawn) {
            const auto p = static_cast<std::size_t>(scaledDraw(static_cast<int>(list.size())));
            d = list[p];
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(p));
        }
        g.joins.emplace_back(std::min(drawn[0], drawn[1]), std::max(drawn[0], drawn[1]));
        list.push_back(next++);
    }
    g.top[0] = list[0];
    g.top[1] = list[1];
}

class Writer {
public:
    Writer(const std::string& text, const std::vector<Group>& groups) : text(text), groups(groups) {}

    std::string out;

    // Copies text[from, to), each group in it written resolved.
    void range(std::size_t from, std::size_t to) {
        std::size_t pos = from;
        for (;;) {
            const auto it = std::lower_bound(groups.begin(), groups.end(), pos,
                                             [](const Group& g, std::size_t at) { return g.open < at; });
            if (it == groups.end() || it->open >= to) break;
            out.append(text, pos, it->open - pos);
            group(*it);
            pos = it->close + 1;
        }
        out.append(text, pos, to - pos);
    }

private:
    const std::string& text;
    const std::vector<Group>& groups;

    void group(const Group& g) {
        out += '(';
        entry(g, g.top[0]);
        out += ',';
        entry(g, g.top[1]);
        out += ')';
    }

    void entry(const Group& g, int id) {
        const int k = static_cast<int>(g.commas.size()) + 1;
        if (id < k) {
            const auto i = static_cast<std::size_t>(id);
            const std::size_t from = i == 0 ? g.open + 1 : g.commas[i - 1] + 1;
            const std::size_t to = i + 1 == static_cast<std::size_t>(k) ? g.close : g.commas[i];
            range(from, to);
            return;
        }
        const std::pair<int, int>& join = g.joins[static_cast<std::size_t>(id - k)];
        out += '(';
        entry(g, join.first);
        out += ',';
        entry(g, join.second);
        out += ')';
    }
};

}  // namespace

std::string resolveMultifurcations(const std::string& text, bool unrootedByDefault) {
    Scan scan = findGroups(text, unrootedByDefault);
    if (!scan.readable || scan.groups.empty()) return text;
    for (const Scan::Extra& e : scan.extras)
        countedWarning("multifurcations, resolved at random",
                       "multifurcation detected at line " + std::to_string(e.line) + " column " +
                           std::to_string(e.column));
    for (Group& g : scan.groups) drawJoins(g);
    Writer writer(text, scan.groups);
    writer.out.reserve(text.size() + 4 * scan.groups.size());
    writer.range(0, text.size());
    return std::move(writer.out);
}
