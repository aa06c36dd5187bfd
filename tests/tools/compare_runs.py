#!/usr/bin/env python3
"""Runs two gtpsearch binaries on one table of inputs and compares every output byte for byte.

Usage:
    tests/tools/compare_runs.py OLD NEW [OUTDIR] [options]

OLD and NEW are gtpsearch binaries, or git revisions of this checkout (main,
HEAD~1, a commit): a revision is built once, as a Release gtpsearch, in
build/compare-runs/COMMIT (kept for the next comparison).

Each case of the table runs once with each binary, in its own directory
(OUTDIR/old/CASE and OUTDIR/new/CASE), with the same arguments, the same
input files (absolute paths, shared by both) and the same relative output
names; argv[0] is "gtpsearch" for both.  Then the exit status, standard
output, standard error and every file the run left in its directory are
compared byte for byte.  Only the wall time of "Time taken for ..." lines is
masked, and the absolute path of the run's own directory (should one be
printed) is written as <run>; --ignore drops further lines.

The table (--list prints it):
  quick  generated inputs (bench/gen_input.py, seeded: rooted, unrooted,
         mixed, binary-unrooted, weights exact and 0.1-like), every
         generator (-g 0/1/2, -f), every heuristic (-e 1/2/3, -t all),
         -r opt/all, constraints, outgroup, --evaluate, --starts,
         --root-search, --bootstrap, the further outputs (--events,
         --reconciled, --recphyloxml, --svg, --table), NEXUS output, gene-named
         files with their mappings and a few error runs: some seconds in all.
  full   the quick cases, larger generated sets and the shared real sets
         (fungi16, s25, s100, avian48; seeds 1-3, -r all, -e 2/3, -f,
         --starts, --bootstrap, the published or true trees given): about a
         minute with -j 6 here.
Real sets are read from --data (default: ../shared/data beside the
checkout, or $GTPS_DATA); cases whose files are absent are skipped and named.

Exit status 0 when every case is identical, 1 on any difference, failure to
run or timeout (the first differences of each case are printed), 2 on a
usage error.  OUTDIR is kept; without it a temporary directory is used and
removed when everything matched.

Examples:
    tests/tools/compare_runs.py /tmp/old/gtpsearch build/release/gtpsearch --quick
    tests/tools/compare_runs.py build/release/gtpsearch build/release/gtpsearch \\
        --new-args "-T 3" --only fungi16
"""
import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
GENERATOR = ROOT / "bench" / "gen_input.py"

# The only run-dependent text in the outputs: elapsed wall time.
TIME_RE = re.compile(rb"(Time taken for [^:\n\r]*: )[0-9dhms ]*[0-9][dhms]")


@dataclass
class Case:
    name: str
    args: list
    quick: bool = False
    stdin: str = None       # input placeholder fed on standard input
    cost: float = 1.0       # rough seconds, to start the long cases first
    inputs: list = field(default_factory=list)  # placeholders used (filled in)


# ---- inputs ----------------------------------------------------------------

# Generated sets: name -> gen_input.py arguments (all seeded).
GENERATED = {
    "rooted": "-n 12 -m 60 --rspr 1 --seed 1",
    "unrooted": "-n 12 -m 60 --rspr 1 --unrooted 1 --seed 2",
    "mixed": "-n 15 -m 80 --rspr 1 --unrooted 0.5 --seed 3",
    "mixed_sp": "-n 15 -m 80 --rspr 1 --unrooted 0.5 --seed 3 --with-species",
    "binU": "-n 10 -m 40 --rspr 1 --unrooted 1 --binary-unrooted --seed 4",
    "w_exact": "-n 12 -m 60 --rspr 1 --unrooted 0.5 --weights 0.5,1,2,4 --seed 5",
    "w_tenth": "-n 12 -m 60 --rspr 1 --unrooted 0.5 --weights 0.1,0.7,1.3 --seed 6",
    "w_tenth_sp": "-n 12 -m 60 --rspr 1 --unrooted 0.5 --weights 0.1,0.7,1.3 --seed 6 --with-species",
    "big": "-n 40 -m 400 --rspr 2 --unrooted 0.5 --seed 7",
    "big_w": "-n 30 -m 300 --rspr 2 --unrooted 0.7 --weights 0.1,0.3,1 --seed 8",
    "big_dup": "-n 25 -m 300 --dup 0.8 --loss 0.5 --rspr 1 --unrooted 1 --seed 9",
}

# Small literal files.
LITERAL = {
    "constraints.txt": "s1, s2, s3;\ns7,s8;\n",
    "outgroup.txt": "s1\ns2\n",
    "tiny.nwk": "((a,b)[&CONSTRAINT],(c,(d,e)));\n((a,b),(c,(d,e)));\n[&U](a,(b,c),d);\n"
                "[&WEIGHT=2.5]((a,a),(b,c));\n[&R][&WEIGHT=0.1](e,(d,c));\n"
                "OG0001: [&U]((a,e),(b,(c,d)));\n",
    "genes_at.nwk": "(human@g1,(mouse@g2,(rat@g3,rat@g4)));\n[&U](human@g5,mouse@g6,(rat@g7,dog@g8));\n"
                    "((dog@g9,cat@g10),(human@g11,mouse@g12));\n",
    "bad_paren.nwk": "((a,b),(c,d);\n",
    "bad_weight.nwk": "[&WEIGHT=-1]((a,b),c);\n((a,b),c);\n",
    "one_species.nwk": "(a,a);\n((a,a),a);\n",
}

# Real sets: placeholder -> path below the data directory.
SHARED = {
    "fungi16": "fungi16/fungi16.U.newick",
    "fungi16_ref": "fungi16/fungi-ref.clean.newick",
    "s25": "s25/s25.U.newick",
    "s25_rooted": "s25/multitree.nw",
    "s100": "s100/s100.U.newick",
    "s100_true": "s100/s_tree.clean.newick",
    "avian48": "avian48/avian48.res1.U.newick",
    "avian48_raw": "avian48/genetree-contracted.nw",
    "astral_map": "formats/astral-pro-map/multitree_genename.map",
    "astral_nw": "formats/astral-pro-map/multitree_genename.nw",
    "uniprot": "formats/uniprot-suffix/gene_trees_rio_first30.nh",
    "nhx": "formats/nhx-forester/CLC.nhx",
    "nexus": "formats/nexus-mrbayes/Gq_nxs.tre",
    "of_species": "formats/orthofinder-mycoplasma/SpeciesIDs.txt",
}

# Inputs made of others: name -> parts, concatenated.
JOINED = {
    "fungi16_with_ref": ["fungi16_ref", "fungi16"],
    "s100_with_true": ["s100_true", "s100"],
}

OUTPUTS = ["--events", "events.tsv", "--reconciled", "reconciled.nhx", "--recphyloxml", "reconciled.xml",
           "--svg", "tree.svg", "--table", "table.tsv"]


def table():
    """The cases, in the order they are listed."""
    cases = []

    def add(name, args, **kw):
        cases.append(Case(name, shlex.split(args) if isinstance(args, str) else args, **kw))

    o = "-o out.txt --seed 1"
    # Generated inputs: generators, heuristics, rootings.
    for g in ["rooted", "unrooted", "mixed", "binU", "w_exact", "w_tenth"]:
        add(f"gen-{g}", f"-i {{{g}}} {o}", quick=True)
    add("gen-mixed-seed2", f"-i {{mixed}} -o out.txt --seed 2", quick=True)
    add("gen-unrooted-rall", f"-i {{unrooted}} {o} -r all", quick=True)
    add("gen-w_tenth-rall", f"-i {{w_tenth}} {o} -r all", quick=True)
    for e in ["2", "3"]:
        add(f"gen-mixed-e{e}", f"-i {{mixed}} {o} -e {e}", quick=True)
    add("gen-mixed-e3-tall", f"-i {{mixed}} {o} -e 3 -t all", quick=True)
    add("gen-mixed-e3-queue", f"-i {{mixed}} {o} -e 3 --queue 20 -t 5", quick=True)
    add("gen-w_exact-e3-tall", f"-i {{w_exact}} {o} -e 3 -t all -r all", quick=True)
    add("gen-mixed-fast", f"-i {{mixed}} {o} -f", quick=True)
    add("gen-w_tenth-fast", f"-i {{w_tenth}} {o} -f -e 2", quick=True)
    add("gen-mixed-g2", f"-i {{mixed}} {o} -g 2", quick=True)
    add("gen-w_tenth-g2", f"-i {{w_tenth}} {o} -g 2 -e 3", quick=True)
    add("gen-mixed-g0", f"-i {{mixed_sp}} {o} -g 0", quick=True)
    add("gen-mixed-g0-e3", f"-i {{mixed_sp}} {o} -g 0 -e 3 -t all", quick=True)
    add("gen-w_tenth-g0-rall", f"-i {{w_tenth_sp}} {o} -g 0 -r all", quick=True)
    add("gen-mixed-U", f"-i {{mixed}} {o} -U", quick=True)
    # Search options and constraints.
    add("gen-mixed-constraints", f"-i {{mixed}} {o} --constraints {{constraints.txt}}", quick=True)
    add("gen-mixed-constraints-fast", f"-i {{mixed}} {o} --constraints {{constraints.txt}} -f -e 3", quick=True)
    add("gen-mixed-outgroup", f"-i {{mixed}} {o} --outgroup s1,s2", quick=True)
    add("gen-mixed-outgroup-file", f"-i {{mixed}} {o} --outgroup @{{outgroup.txt}} -e 2", quick=True)
    add("gen-mixed-starts", f"-i {{mixed}} {o} --starts 3 --root-search", quick=True)
    add("gen-w_tenth-root-search", f"-i {{w_tenth}} {o} --root-search -r all", quick=True)
    # Further outputs and formats.
    add("gen-mixed-outputs", ["-i", "{mixed}", *shlex.split(o), *OUTPUTS], quick=True)
    add("gen-w_tenth-outputs", ["-i", "{w_tenth}", *shlex.split(o), "-e", "3", "-t", "all", *OUTPUTS], quick=True)
    add("gen-mixed-bootstrap", ["-i", "{mixed}", *shlex.split(o), "--bootstrap", "3", *OUTPUTS], quick=True)
    add("gen-w_tenth-outputs-costs", ["-i", "{w_tenth}", *shlex.split(o), "--dup-cost", "2", "--loss-cost", "0.3",
                                      *OUTPUTS], quick=True)
    add("gen-mixed-support-none", f"-i {{mixed}} {o} --events events.tsv --support none", quick=True)
    add("gen-mixed-evaluate", ["-i", "{mixed_sp}", *shlex.split(o), "--evaluate", *OUTPUTS], quick=True)
    add("gen-mixed-evaluate-best", f"-i {{mixed_sp}} {o} --evaluate --root best --events events.tsv", quick=True)
    add("gen-mixed-nexus", f"-i {{mixed}} {o} --oformat nexus", quick=True)
    add("gen-mixed-nexus-nogenetree", f"-i {{mixed}} {o} --oformat nexus --nogenetree -e 3 -t all", quick=True)
    add("gen-mixed-stdout", "--seed 1 -e 2", quick=True, stdin="{mixed}")
    add("gen-mixed-quiet", f"-i {{mixed}} {o} -q", quick=True)
    add("gen-binU-verbose", f"-i {{binU}} {o} --verbose --warnings all", quick=True)
    # Hand-written inputs: markers, family names, gene names, errors.
    add("tiny-g0", ["-i", "{tiny.nwk}", *shlex.split(o), "-g", "0", *OUTPUTS], quick=True)
    add("tiny-evaluate-best", f"-i {{tiny.nwk}} {o} --evaluate --root best", quick=True)
    add("tiny-g1", f"-i {{tiny.nwk}} {o} -e 3 -t all", quick=True)
    add("genes-delimiter", ["-i", "{genes_at.nwk}", *shlex.split(o), "--delimiter", "@", *OUTPUTS], quick=True)
    add("one-species-g1", f"-i {{one_species.nwk}} {o}", quick=True)
    add("one-species-g2", ["-i", "{one_species.nwk}", *shlex.split(o), "-g", "2", *OUTPUTS], quick=True)
    add("error-paren", f"-i {{bad_paren.nwk}} {o}", quick=True)
    add("error-weight", f"-i {{bad_weight.nwk}} {o}", quick=True)
    add("error-missing-file", f"-i does-not-exist.nwk {o}", quick=True)
    add("error-option", f"-i {{mixed}} {o} -e 7", quick=True)
    add("help", "--help", quick=True)
    add("version", "--version", quick=True)
    # Users' file kinds (real files).
    add("astral-map", f"-i {{astral_nw}} -a {{astral_map}} {o}", quick=True)
    add("uniprot-suffix", f"-i {{uniprot}} {o} --delimiter _ --field=-1 --reconciled reconciled.nhx", quick=True)
    add("nhx-tags", f"-i {{nhx}} {o} --reconciled reconciled.nhx", quick=True)
    add("nexus-input", f"-i {{nexus}} {o}", quick=True)
    add("orthofinder", f"-i {{orthofinder}} {o} --species {{of_species}} -U", cost=3)
    # Larger generated sets.
    add("big", f"-i {{big}} {o}", cost=5)
    add("big-rall", f"-i {{big}} {o} -r all", cost=10)
    add("big-e3", f"-i {{big}} {o} -e 3 -t all", cost=10)
    add("big_w", ["-i", "{big_w}", *shlex.split(o), *OUTPUTS], cost=5)
    add("big_w-fast-e2", f"-i {{big_w}} {o} -f -e 2", cost=5)
    add("big_dup", f"-i {{big_dup}} {o} -r all --root-search", cost=5)
    # Real sets.
    for seed in [1, 2, 3]:
        add(f"fungi16-seed{seed}", f"-i {{fungi16}} -o out.txt --seed {seed}", cost=4)
        add(f"s25-seed{seed}", f"-i {{s25}} -o out.txt --seed {seed}", cost=3)
        add(f"s100-seed{seed}", f"-i {{s100}} -o out.txt --seed {seed}", cost=6)
    add("fungi16-rall", f"-i {{fungi16}} {o} -r all", cost=4)
    add("fungi16-e2", f"-i {{fungi16}} {o} -e 2", cost=7)
    add("fungi16-e3", f"-i {{fungi16}} {o} -e 3 -t all", cost=8)
    add("fungi16-fast", ["-i", "{fungi16}", *shlex.split(o), "-f", *OUTPUTS], cost=5)
    add("fungi16-ref-evaluate", ["-i", "{fungi16_with_ref}", *shlex.split(o), "--evaluate", "--root", "best",
                                 *OUTPUTS], cost=3)
    add("fungi16-starts", f"-i {{fungi16}} {o} --starts 3 --root-search", cost=12)
    add("s25-bootstrap", ["-i", "{s25}", *shlex.split(o), "--bootstrap", "3", "--events", "events.tsv",
                          "--svg", "tree.svg"], cost=12)
    add("s25-rall", f"-i {{s25}} {o} -r all", cost=4)
    add("s25-rooted-e3", f"-i {{s25_rooted}} {o} -e 3 -t all", cost=3)
    add("s25-rooted-outputs-costs", ["-i", "{s25_rooted}", *shlex.split(o), "--loss-cost", "0.5", *OUTPUTS], cost=3)
    add("s100-rall", f"-i {{s100}} {o} -r all", cost=12)
    add("s100-true-g0", ["-i", "{s100_with_true}", *shlex.split(o), "-g", "0", *OUTPUTS], cost=6)
    add("avian48", f"-i {{avian48}} {o}", cost=30)
    add("avian48-raw", ["-i", "{avian48_raw}", *shlex.split(o), *OUTPUTS], cost=6)
    return cases


PLACEHOLDER = re.compile(r"\{([A-Za-z0-9_.]+)\}")


class Inputs:
    """Makes the inputs the chosen cases name, once, in OUTDIR/inputs."""

    def __init__(self, directory, data):
        self.dir = directory
        self.data = data
        self.made = {}
        directory.mkdir(parents=True, exist_ok=True)

    def path(self, name):
        """The absolute path of an input, or None when its real files are absent."""
        if name in self.made:
            return self.made[name]
        p = None
        if name in GENERATED:
            p = self.dir / f"{name}.nwk"
            with open(p, "wb") as out:
                subprocess.run([sys.executable, str(GENERATOR), *shlex.split(GENERATED[name]), "-q"],
                               stdout=out, check=True)
        elif name in LITERAL:
            p = self.dir / name
            p.write_text(LITERAL[name])
        elif name in SHARED:
            q = self.data / SHARED[name]
            p = q.resolve() if q.is_file() else None
        elif name in JOINED:
            parts = [self.path(part) for part in JOINED[name]]
            if all(parts):
                p = self.dir / f"{name}.nwk"
                p.write_bytes(b"".join(part.read_bytes() for part in parts))
        elif name == "orthofinder":
            trees = self.data / "formats" / "orthofinder-mycoplasma" / "Trees"
            files = sorted(trees.glob("*.txt")) if trees.is_dir() else []
            if files:
                p = self.dir / "orthofinder.nwk"
                p.write_bytes(b"".join(f.read_bytes().rstrip(b"\n") + b"\n" for f in files))
        else:
            raise SystemExit(f"compare_runs: unknown input {{{name}}}")
        self.made[name] = p
        return p

    def resolve(self, case):
        """The case's argument list with the inputs filled in, or the name of an absent input."""
        args = []
        missing = None
        for a in case.args + ([case.stdin] if case.stdin else []):
            def fill(m):
                nonlocal missing
                p = self.path(m.group(1))
                if p is None:
                    missing = m.group(1)
                    return ""
                return str(p)
            args.append(PLACEHOLDER.sub(fill, a))
        if missing:
            return None, missing
        return args, None


# ---- running and comparing ---------------------------------------------------

@dataclass
class Run:
    status: object          # exit status, or "timeout" / an error text
    seconds: float
    directory: Path


def run_one(binary, args, stdin, directory, timeout):
    if directory.exists():
        shutil.rmtree(directory)
    directory.mkdir(parents=True)
    start = time.monotonic()
    with open(directory.parent / f"{directory.name}.stdout", "wb") as so, \
            open(directory.parent / f"{directory.name}.stderr", "wb") as se:
        stdin_file = open(stdin, "rb") if stdin else subprocess.DEVNULL
        try:
            p = subprocess.run(["gtpsearch", *args], executable=binary, cwd=directory, stdin=stdin_file,
                               stdout=so, stderr=se, timeout=timeout)
            status = p.returncode
        except subprocess.TimeoutExpired:
            status = "timeout"
        except OSError as e:
            status = f"cannot run: {e}"
        finally:
            if stdin:
                stdin_file.close()
    return Run(status, time.monotonic() - start, directory)


def outputs_of(run):
    """name -> path of everything a run produced: its standard streams and its files."""
    d = run.directory
    found = {"<stdout>": d.parent / f"{d.name}.stdout", "<stderr>": d.parent / f"{d.name}.stderr"}
    for p in sorted(d.rglob("*")):
        if p.is_file():
            found[str(p.relative_to(d))] = p
    return found


def normalise(data, run_dir, ignore):
    data = TIME_RE.sub(rb"\1<time>", data)
    data = data.replace(str(run_dir).encode(), b"<run>")
    if ignore:
        lines = data.split(b"\n")
        data = b"\n".join(l for l in lines if not any(r.search(l) for r in ignore))
    return data


def show(line, column, width=160):
    """A window of a (possibly very long) line around a column, printable."""
    start = max(0, column - width // 3)
    text = line[start:start + width].decode("utf-8", "replace").replace("\r", "\\r").replace("\t", "\\t")
    return ("..." if start else "") + text + ("..." if start + width < len(line) else "")


def first_differences(a, b, limit):
    """Up to `limit` lines describing where two texts differ, by line and column."""
    la = (a[:-1] if a.endswith(b"\n") else a).split(b"\n")
    lb = (b[:-1] if b.endswith(b"\n") else b).split(b"\n")
    out = []
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else None
        y = lb[i] if i < len(lb) else None
        if x == y:
            continue
        if x is None or y is None:
            which = "old" if y is None else "new"
            extra = (la if y is None else lb)[i:]
            out.append(f"    line {i + 1}: only the {which} run has {len(extra)} more line(s), from: "
                       f"{show(extra[0], 0)}")
            break
        col = next((k for k in range(min(len(x), len(y))) if x[k] != y[k]), min(len(x), len(y)))
        out.append(f"    line {i + 1}, column {col + 1}:")
        out.append(f"      old: {show(x, col)}")
        out.append(f"      new: {show(y, col)}")
        if len(out) >= limit:
            break
    if not out:
        out.append("    the final newline differs")
    return out


def compare(case, old, new, ignore, limit):
    """Differences between the two runs of a case, as text lines (none when identical)."""
    problems = []
    for label, r in (("old", old), ("new", new)):
        if not isinstance(r.status, int):
            problems.append(f"  the {label} run: {r.status}")
    if old.status != new.status:
        problems.append(f"  exit status: old {old.status}, new {new.status}")
    fo, fn = outputs_of(old), outputs_of(new)
    for name in sorted(set(fo) | set(fn)):
        if name not in fn or name not in fo:
            problems.append(f"  {name}: written by the {'old' if name in fo else 'new'} run only")
            continue
        a = normalise(fo[name].read_bytes(), old.directory, ignore)
        b = normalise(fn[name].read_bytes(), new.directory, ignore)
        if a != b:
            problems.append(f"  {name} differs ({len(a)} and {len(b)} bytes):")
            problems.extend(first_differences(a, b, limit))
    return problems


def revision(name):
    """The commit a git revision of this checkout names, or None."""
    r = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--verify", "--quiet", f"{name}^{{commit}}"],
                       capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else None


def build_revision(commit, jobs):
    """The gtpsearch binary of a commit, built once into build/compare-runs/COMMIT."""
    home = ROOT / "build" / "compare-runs" / commit
    binary = home / "build" / "gtpsearch"
    if binary.is_file():
        return binary
    source = home / "source"
    print(f"building gtpsearch of {commit[:12]} in {home}", flush=True)
    if not source.is_dir():
        partial = home / "source.partial"
        shutil.rmtree(partial, ignore_errors=True)
        partial.mkdir(parents=True)
        archive = subprocess.run(["git", "-C", str(ROOT), "archive", commit], capture_output=True, check=True)
        subprocess.run(["tar", "-x", "-C", str(partial)], input=archive.stdout, check=True)
        partial.rename(source)
    options = ["-DCMAKE_BUILD_TYPE=Release", "-DGTPS_TESTS=OFF", "-DGTPS_HEADER_CHECK=OFF"]
    # Older revisions may not know every option: no warning about it.
    subprocess.run(["cmake", "--no-warn-unused-cli", "-S", str(source), "-B", str(home / "build"), *options],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(home / "build"), "-j", str(min(jobs, 6)), "--target", "gtpsearch"],
                   check=True, stdout=subprocess.DEVNULL)
    return binary


def main():
    ap = argparse.ArgumentParser(
        description="Run two gtpsearch binaries on a fixed table of inputs and compare every output byte for byte.",
        epilog="See the header of this script for the table and the rules of the comparison.")
    ap.add_argument("old", help="the reference binary, or a git revision to build it from")
    ap.add_argument("new", help="the binary under test, or a git revision to build it from")
    ap.add_argument("outdir", nargs="?", help="directory for the inputs and both runs' outputs (kept)")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--quick", action="store_true", help="the quick cases only (some seconds)")
    mode.add_argument("--full", action="store_true", help="every case (the default)")
    ap.add_argument("-j", "--jobs", type=int, default=6, help="runs at a time (default 6)")
    ap.add_argument("--new-args", default="", help="further arguments for the new binary, e.g. \"-T 3\""
                    " (one option alone: --new-args=-q)")
    ap.add_argument("--old-args", default="", help="further arguments for the old binary")
    ap.add_argument("--only", metavar="REGEX", help="the cases whose name matches REGEX")
    ap.add_argument("--ignore", metavar="REGEX", action="append", default=[],
                    help="drop lines matching REGEX from every output before comparing (repeatable)")
    ap.add_argument("--data", help="the shared data directory (default $GTPS_DATA or ../shared/data)")
    ap.add_argument("--timeout", type=float, default=900, help="seconds allowed per run (default 900)")
    ap.add_argument("--lines", type=int, default=6, help="differing lines shown per output (default 6)")
    ap.add_argument("--list", action="store_true", help="list the chosen cases and their arguments, run nothing")
    opt = ap.parse_args()

    if opt.jobs < 1:
        ap.error("-j needs a number > 0")
    cases = [c for c in table() if c.quick or not opt.quick]
    if opt.only:
        cases = [c for c in cases if re.search(opt.only, c.name)]
    if not cases:
        ap.error("no case chosen")
    if opt.list:
        for c in cases:
            print(f"{c.name:28} {'quick' if c.quick else 'full '} {shlex.join(c.args)}"
                  + (f" < {c.stdin}" if c.stdin else ""))
        return 0
    binaries = []
    for b in (opt.old, opt.new):
        p = Path(b).resolve()
        if not p.is_file():
            commit = revision(b)
            if commit is None:
                ap.error(f"{b}: neither a file nor a git revision of {ROOT}")
            p = build_revision(commit, opt.jobs)
        if not (p.is_file() and os.access(p, os.X_OK)):
            ap.error(f"{b}: not an executable file")
        binaries.append(p)
    ignore = [re.compile(r.encode()) for r in opt.ignore]
    data = Path(opt.data or os.environ.get("GTPS_DATA") or ROOT.parent / "shared" / "data").resolve()

    temporary = opt.outdir is None
    outdir = Path(opt.outdir or tempfile.mkdtemp(prefix="compare_runs.")).resolve()
    inputs = Inputs(outdir / "inputs", data)
    chosen, skipped = [], []
    for c in cases:
        args, missing = inputs.resolve(c)
        if args is None:
            skipped.append(f"{c.name} ({missing} absent)")
            continue
        stdin = args.pop() if c.stdin else None
        chosen.append((c, args, stdin))
    if skipped:
        print(f"skipped, their files are not in {data}: {', '.join(skipped)}")

    extra = {"old": shlex.split(opt.old_args), "new": shlex.split(opt.new_args)}
    start = time.monotonic()
    runs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=opt.jobs) as pool:
        futures = {}
        for c, args, stdin in sorted(chosen, key=lambda t: -t[0].cost):
            for side, binary in zip(("old", "new"), binaries):
                f = pool.submit(run_one, str(binary), args + extra[side], stdin, outdir / side / c.name,
                                opt.timeout)
                futures[f] = (c.name, side)
        for f in concurrent.futures.as_completed(futures):
            runs[futures[f]] = f.result()

    failed = 0
    for c, args, stdin in chosen:
        old, new = runs[(c.name, "old")], runs[(c.name, "new")]
        problems = compare(c, old, new, ignore, opt.lines)
        times = f"{old.seconds:6.1f} s {new.seconds:6.1f} s"
        if problems:
            failed += 1
            print(f"DIFF  {c.name:28} {times}   gtpsearch {shlex.join(args)}" + (" < " + stdin if stdin else ""))
            print("\n".join(problems))
        else:
            print(f"same  {c.name:28} {times}")
    total = time.monotonic() - start
    old_s = sum(runs[(c.name, 'old')].seconds for c, _, _ in chosen)
    new_s = sum(runs[(c.name, 'new')].seconds for c, _, _ in chosen)
    print(f"{len(chosen) - failed} of {len(chosen)} cases identical"
          f" (run time old {old_s:.1f} s, new {new_s:.1f} s; {total:.1f} s wall with -j {opt.jobs})")
    if failed:
        print(f"{failed} case(s) differ; outputs kept in {outdir}")
        return 1
    if temporary:
        shutil.rmtree(outdir)
    else:
        print(f"outputs in {outdir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
