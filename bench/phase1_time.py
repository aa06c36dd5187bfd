#!/usr/bin/env python3
"""Times the leaf-adding starting tree of one gtpsearch run and stops the run there.

Usage: bench/phase1_time.py GTPSEARCH ARGS...

Runs GTPSEARCH ARGS... (with progress on: no -q), reads its progress lines
as they come, and kills the run once the starting tree's cost line ("The
gene duplication + loss score is" or "The cost (...) is") has come, so that
the starting tree of an input far too large for a whole run in a benchmark
is measured alone.  Prints one key=value line: wall seconds to the end of
the reading (read_s), of the starting triples (triplets_s), of the
insertion steps (insertions_s), the phase in all (phase1_s), the peak memory
of the process when it was stopped (peak_kb) and the load average at the
start.  Exit status 1 when the run ended before the starting tree was done.
"""
import subprocess
import sys
import time

MARKS = {
    "read": "Read ",
    "leaves": "Leaf set size",
    "triple": "Current species tree leaf set size: 3 ",
    "done": " is: ",
}


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    load = open("/proc/loadavg").read().split()[0]
    start = time.time()
    run = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen = {}
    peak = 0
    line = b""
    while True:
        c = run.stdout.read(1)
        if not c:
            break
        if c not in b"\r\n":
            line += c
            continue
        text = line.decode(errors="replace")
        line = b""
        now = time.time() - start
        for key, mark in MARKS.items():
            if key not in seen and mark in text and (key != "done" or "(unweighted" in text):
                seen[key] = now
        if "done" in seen:
            with open("/proc/%d/status" % run.pid) as status:
                for entry in status:
                    if entry.startswith("VmHWM:"):
                        peak = int(entry.split()[1])
            run.kill()
            break
    run.wait()
    if "done" not in seen:
        print("the run ended before the starting tree was built", file=sys.stderr)
        return 1
    leaves = seen.get("leaves", 0.0)
    triple = seen.get("triple", leaves)
    print("read_s=%.2f triplets_s=%.2f insertions_s=%.2f phase1_s=%.2f peak_kb=%d load_at_start=%s"
          % (seen.get("read", 0.0), triple - leaves, seen["done"] - triple, seen["done"] - leaves, peak, load))
    return 0


if __name__ == "__main__":
    sys.exit(main())
