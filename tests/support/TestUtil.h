// Small helpers shared by the unit tests.
#pragma once

#include <sstream>
#include <string>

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
