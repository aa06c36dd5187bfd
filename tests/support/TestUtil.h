// Small helpers shared by the unit tests.
#pragma once

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tree/Globals.h"
#include "tree/Input.h"

// An Input over an owned copy of a text.
struct TextInput {
    std::istringstream stream;
    Input input;
    explicit TextInput(const std::string& text) : stream(text), input(&stream, 1, 1) {}
};

// Reads a tree set of type T from text.
template <class T>
void readSet(T& set, const std::string& text) {
    TextInput in(text);
    set.readTrees(in.input);
}

// Newick text of a whole tree as the writer produces it.
template <class TreeT>
std::string newickOf(TreeT& tree) {
    std::ostringstream out;
    tree.subtree2newickDFS(out, tree.root);
    return out.str();
}

// A random tree shape over the given leaf texts, written as Newick without
// ";": pairs are joined at random until two parts remain (three with
// unrootedTop, the way unrooted trees are written).
inline std::string randomShape(std::mt19937& rng, std::vector<std::string> parts, bool unrootedTop) {
    while (parts.size() > (unrootedTop ? 3u : 2u)) {
        const std::size_t i = rng() % parts.size();
        std::string a = parts[i];
        parts.erase(parts.begin() + static_cast<long>(i));
        const std::size_t j = rng() % parts.size();
        parts[j] = "(" + a + "," + parts[j] + ")";
    }
    std::string s = "(" + parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) s += "," + parts[i];
    return s + ")";
}

// Runs fn behind the program's error boundary (as main does) and ends the
// process with the status it gives: an error is written as "ERROR: ..." and
// ends with status 1.  For EXPECT_EXIT.
template <class F>
[[noreturn]] void exitOnError(F&& fn) {
    std::exit(runReportingErrors([&] {
        fn();
        return 0;
    }));
}
