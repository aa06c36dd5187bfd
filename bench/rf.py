#!/usr/bin/env python3
"""Normalised Robinson-Foulds distances between two species trees.

    rf.py TRUE FOUND

Each file's first line is a Newick tree (names, comments and branch lengths
allowed; internal labels ignored).  Both trees are restricted to their common
leaves.  Prints "rf_rooted=R rf_unrooted=U": R compares the clusters of the
rooted trees (nontrivial clusters, normalised by their total count), U the
nontrivial splits of the unrooted trees (normalised by their total count).
"""
import re
import sys


def parse(text):
    text = re.sub(r"\[[^\]]*\]", "", text.strip().split(";")[0])
    pos = 0

    def node():
        nonlocal pos
        if text[pos] == "(":
            pos += 1
            children = [node()]
            while text[pos] == ",":
                pos += 1
                children.append(node())
            pos += 1  # ")"
            while pos < len(text) and text[pos] not in ",)":
                pos += 1  # internal label and length
            return children
        start = pos
        while pos < len(text) and text[pos] not in ",():":
            pos += 1
        name = text[start:pos].strip().strip("'\"")
        while pos < len(text) and text[pos] not in ",)":
            pos += 1
        return name

    return node()


def leaves(t):
    return {t} if isinstance(t, str) else set().union(*map(leaves, t))


def clusters(t, keep):
    out = []

    def walk(x):
        s = ({x} & keep) if isinstance(x, str) else set().union(*map(walk, x))
        out.append(frozenset(s))
        return s

    walk(t)
    return {c for c in out if 1 < len(c) < len(keep)}


def splits(t, keep):
    first = min(keep)
    out = set()
    for c in clusters(t, keep):
        side = c if first not in c else frozenset(keep - c)
        if 1 < len(side) < len(keep) - 1:
            out.add(side)
    return out


def normalised(a, b):
    total = len(a) + len(b)
    return len(a ^ b) / total if total else 0.0


def main():
    true_tree = parse(open(sys.argv[1]).readline())
    found = parse(open(sys.argv[2]).readline())
    keep = leaves(true_tree) & leaves(found)
    print("rf_rooted=%.4f rf_unrooted=%.4f" % (
        normalised(clusters(true_tree, keep), clusters(found, keep)),
        normalised(splits(true_tree, keep), splits(found, keep))))


if __name__ == "__main__":
    main()
