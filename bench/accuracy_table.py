#!/usr/bin/env python3
"""The table of the accuracy benchmark from its result lines.

    accuracy_table.py bench/results/accuracy.txt [COMMIT]

Per group of species, gene trees and gene-tree error (rSPR moves per tree),
over the seeds that ran under every cost model: per model the mean normalised
Robinson-Foulds distance of the tree found to the true tree, unrooted and
rooted, how many runs found the true unrooted tree, and the mean wall time;
then the models' means over all groups.  With COMMIT only the lines measured
on that commit count; when a run is in the file more than once, its last line
counts.
"""
import collections
import re
import sys

MODEL_NAMES = {"none": "D + L", "--loss-cost,0": "D only", "--loss-cost,0.3": "D + 0.3 L"}


def main():
    commit = sys.argv[2] if len(sys.argv) > 2 else None
    runs = collections.defaultdict(dict)
    for line in open(sys.argv[1]):
        if not line.startswith("accuracy "):
            continue
        f = dict(re.findall(r"(\S+?)=(\S+)", line))
        if commit and f.get("commit") != commit:
            continue
        key = tuple(int(f[k]) for k in ("species", "genetrees", "rspr", "seed"))
        runs[key][f["mode"]] = f
    models = []
    for by in runs.values():
        for m in by:
            if m not in models:
                models.append(m)
    order = [m for m in MODEL_NAMES if m in models] + [m for m in models if m not in MODEL_NAMES]
    groups = collections.defaultdict(list)
    for key, by in runs.items():
        if all(m in by for m in order):
            groups[key[:3]].append(by)
    print("| species | gene trees | rSPR | seeds | model | nRF unrooted | nRF rooted | true unrooted tree | wall s |")
    print("|---|---|---|---|---|---|---|---|---|")
    totals = collections.defaultdict(lambda: [0.0, 0.0, 0, 0.0, 0])
    for g in sorted(groups):
        rows = groups[g]
        for m in order:
            u = [float(r[m]["rf_unrooted"]) for r in rows]
            ro = [float(r[m]["rf_rooted"]) for r in rows]
            wall = [float(r[m]["wall_seconds"]) for r in rows]
            exact = sum(1 for x in u if x == 0)
            print("| %d | %d | %d | %d | %s | %.4f | %.4f | %d/%d | %.1f |" % (
                g[0], g[1], g[2], len(rows), MODEL_NAMES.get(m, m), sum(u) / len(u), sum(ro) / len(ro), exact,
                len(rows), sum(wall) / len(wall)))
            t = totals[m]
            t[0] += sum(u); t[1] += sum(ro); t[2] += exact; t[3] += sum(wall); t[4] += len(rows)
    print()
    print("| model | runs | mean nRF unrooted | mean nRF rooted | true unrooted tree | mean wall s |")
    print("|---|---|---|---|---|---|")
    for m in order:
        t = totals[m]
        if t[4]:
            print("| %s | %d | %.4f | %.4f | %d | %.1f |" % (MODEL_NAMES.get(m, m), t[4], t[0] / t[4], t[1] / t[4], t[2],
                                                           t[3] / t[4]))


if __name__ == "__main__":
    main()
