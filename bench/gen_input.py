#!/usr/bin/env python3
"""Seeded generator of gene-tree inputs for benchmarking gtpsearch.

Usage: a random species tree with N species (named s1..sN, or PREFIX1..PREFIXN)
is grown by a Yule process and scaled to a chosen root-to-tip height.  Each gene
family starts as one gene at the species root (optionally on a root branch above
it) and evolves down the species tree by a birth-death process of gene
duplications and losses (rates per unit branch length); at every speciation
each gene copy passes into both child species.  Lost copies are pruned, and
every gene leaf is labelled exactly with its species name, so copies repeat
names.  Families with too few (or too many) leaves are discarded and simulated
anew.  Optionally each kept tree gets K random rooted SPR moves (gene-tree
error), a "[&U]" marker (written with three children at the top) and a
"[&WEIGHT=w]" marker.  The same arguments and --seed give identical output
bytes; gene tree i depends only on the seed, i and the model options, so a
larger --trees extends a smaller run.  Example:

    bench/gen_input.py --species 50 --trees 200 --dup 0.4 --loss 0.4 \\
        --rspr 1 --unrooted 0.5 --seed 7 --out genes.txt --species-out true.txt

writes 200 gene trees to genes.txt, one per line, and the true species tree to
true.txt; add --with-species to put the true species tree as the first line of
genes.txt (to start a search from it).  Only the Python standard library is
used, and nothing recurses, so deep trees are fine.
"""

import argparse
import random
import re
import sys

NAME_RE = re.compile(r"^[A-Za-z0-9_]+$")


class Tree:
    """Rooted tree held in parallel lists; node 0 need not be the root."""

    def __init__(self):
        self.parent = []
        self.children = []
        self.label = []
        self.root = -1

    def add(self, parent=-1, label=None):
        self.parent.append(parent)
        self.children.append([])
        self.label.append(label)
        node = len(self.parent) - 1
        if parent >= 0:
            self.children[parent].append(node)
        return node

    def preorder(self, start=None):
        order = []
        stack = [self.root if start is None else start]
        while stack:
            node = stack.pop()
            order.append(node)
            stack.extend(reversed(self.children[node]))
        return order

    def leaf_count(self):
        return sum(1 for n in self.preorder() if not self.children[n])

    def newick(self, unrooted=False):
        """Newick text without the final ';'.  An unrooted tree with an inner
        child of the root is written with that child's edge collapsed, so the
        top level has three children."""
        top = list(self.children[self.root])
        if unrooted and len(top) == 2:
            a, b = top
            if self.children[a]:
                top = self.children[a] + [b]
            elif self.children[b]:
                top = [a] + self.children[b]
        out = []
        # Work items: a node to write, or a literal piece of text.
        stack = [("text", ")")]
        for i, child in enumerate(reversed(top)):
            stack.append(("node", child))
            if i < len(top) - 1:
                stack.append(("text", ","))
        out.append("(")
        while stack:
            kind, item = stack.pop()
            if kind == "text":
                out.append(item)
                continue
            kids = self.children[item]
            if not kids:
                out.append(self.label[item])
                continue
            out.append("(")
            stack.append(("text", ")"))
            for i, child in enumerate(reversed(kids)):
                stack.append(("node", child))
                if i < len(kids) - 1:
                    stack.append(("text", ","))
        return "".join(out)


def yule_species_tree(n, height, prefix, rng):
    """Yule tree with n leaves, ultrametric with root-to-tip height `height`.
    Returns the tree and the branch length above each node (0 at the root)."""
    tree = Tree()
    tree.root = tree.add()
    time = [0.0]
    lineages = [tree.add(tree.root), tree.add(tree.root)]
    time += [None, None]
    t = 0.0
    while len(lineages) < n:
        t += rng.expovariate(len(lineages))
        k = rng.randrange(len(lineages))
        node = lineages[k]
        time[node] = t
        left, right = tree.add(node), tree.add(node)
        time += [None, None]
        lineages[k] = left
        lineages.append(right)
    # The tips sit one further waiting time below the last speciation.
    t += rng.expovariate(len(lineages))
    for node in lineages:
        time[node] = t
    names = ["%s%d" % (prefix, i + 1) for i in range(n)]
    rng.shuffle(names)
    for node, name in zip(lineages, names):
        tree.label[node] = name
    scale = height / t
    length = [0.0] * len(tree.parent)
    for node in range(len(tree.parent)):
        if tree.parent[node] >= 0:
            length[node] = (time[node] - time[tree.parent[node]]) * scale
    return tree, length


class FamilyTooLarge(Exception):
    pass


def simulate_family(species, length, dup, loss, root_length, node_cap, rng):
    """One gene family grown down the species tree.  Returns the pruned binary
    gene tree (leaves labelled by species name), or None when every copy was
    lost.  Raises FamilyTooLarge when more than node_cap gene nodes arise."""
    gene = Tree()
    gene.root = gene.add()
    total = dup + loss

    def evolve(start, branch_length):
        """Duplications and losses along one branch, starting from the gene
        nodes in `start`; returns the copies alive at its lower end."""
        alive = list(start)
        remaining = branch_length
        while alive and total > 0.0:
            dt = rng.expovariate(total * len(alive))
            if dt >= remaining:
                break
            remaining -= dt
            k = rng.randrange(len(alive))
            node = alive[k]
            if rng.random() * total < dup:
                alive[k] = gene.add(node)
                alive.append(gene.add(node))
                if len(gene.parent) > node_cap:
                    raise FamilyTooLarge()
            else:
                gene.label[node] = ""  # lost copy: pruned below
                alive[k] = alive[-1]
                alive.pop()
        return alive

    # Copies entering each species node, processed top-down.
    entering = {species.root: evolve([gene.root], root_length)}
    for snode in species.preorder():
        copies = entering.pop(snode)
        if not species.children[snode]:
            for g in copies:
                gene.label[g] = species.label[snode]
            continue
        for schild in species.children[snode]:
            starts = [gene.add(g) for g in copies]
            if len(gene.parent) > node_cap:
                raise FamilyTooLarge()
            entering[schild] = evolve(starts, length[schild])
    return prune(gene)


def prune(gene):
    """Drops lost copies and suppresses nodes left with one child."""
    order = gene.preorder()
    keep = [None] * len(gene.parent)  # node standing for each subtree, or None
    for node in reversed(order):
        kids = [keep[c] for c in gene.children[node] if keep[c] is not None]
        if not gene.children[node]:
            keep[node] = node if gene.label[node] else None
        elif len(kids) == 1:
            keep[node] = kids[0]
        elif kids:
            keep[node] = node
    top = keep[gene.root]
    if top is None:
        return None
    out = Tree()
    out.root = out.add(label=gene.label[top] if not gene.children[top] else None)
    stack = [(top, out.root)]
    while stack:
        node, copy = stack.pop()
        for c in gene.children[node]:
            k = keep[c]
            if k is None:
                continue
            made = out.add(copy, gene.label[k] if not gene.children[k] else None)
            if gene.children[k]:
                stack.append((k, made))
    return out


def random_rspr(tree, rng):
    """One rooted subtree prune and regraft: a random non-root subtree is cut
    off and reattached above a random node outside it, other than its former
    sibling (which would give back the same tree).  Returns False when the
    tree is too small for a move."""
    nodes = tree.preorder()
    if len(nodes) < 5:  # fewer than three leaves
        return False
    def sibling(n):
        p = tree.parent[n]
        return tree.children[p][0] if tree.children[p][1] == n else tree.children[p][1]

    # Cutting a child of the root whose sibling is a leaf leaves nowhere to go.
    movable = [n for n in nodes if n != tree.root
               and (tree.parent[n] != tree.root or tree.children[sibling(n)])]
    v = rng.choice(movable)
    p = tree.parent[v]
    s = sibling(v)
    inside = set(tree.preorder(v))
    targets = [n for n in nodes if n not in inside and n != p and n != s]
    u = rng.choice(targets)
    # Cut p out: s takes its place.
    g = tree.parent[p]
    if g >= 0:
        tree.children[g][tree.children[g].index(p)] = s
    else:
        tree.root = s
    tree.parent[s] = g
    # Reuse p as the new parent of u and v.
    g = tree.parent[u]
    if g >= 0:
        tree.children[g][tree.children[g].index(u)] = p
    else:
        tree.root = p
    tree.parent[p] = g
    tree.children[p] = [v, u] if rng.random() < 0.5 else [u, v]
    tree.parent[u] = p
    tree.parent[v] = p
    return True


def positive_float(text):
    value = float(text)
    if not value > 0.0:
        raise argparse.ArgumentTypeError("must be positive: %s" % text)
    return value


def nonneg_float(text):
    value = float(text)
    if not value >= 0.0:
        raise argparse.ArgumentTypeError("must not be negative: %s" % text)
    return value


def nonneg_int(text):
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must not be negative: %s" % text)
    return value


def fraction(text):
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError("must lie between 0 and 1: %s" % text)
    return value


def weight_set(text):
    items = [w.strip() for w in text.split(",")]
    for w in items:
        if not re.match(r"^[0-9]+(\.[0-9]+)?$", w) or float(w) <= 0.0:
            raise argparse.ArgumentTypeError("weights must be positive decimals: %s" % text)
    return items


def parse_args(argv):
    ap = argparse.ArgumentParser(
        description="Seeded generator of species and gene trees (Yule species tree, "
        "duplication-loss gene families) for benchmarking gtpsearch.",
        epilog=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--species", "-n", type=int, default=20, metavar="N",
                    help="number of species (at least 2) (default: %(default)s)")
    ap.add_argument("--prefix", default="s",
                    help="species names are PREFIX1..PREFIXN; letters, digits and _ only (default: %(default)s)")
    ap.add_argument("--trees", "-m", type=nonneg_int, default=100, metavar="M",
                    help="number of gene trees written (default: %(default)s)")
    ap.add_argument("--height", type=positive_float, default=1.0,
                    help="root-to-tip height of the species tree (branch lengths scale with it) (default: %(default)s)")
    ap.add_argument("--dup", type=nonneg_float, default=0.3,
                    help="duplication rate per gene copy per unit branch length (default: %(default)s)")
    ap.add_argument("--loss", type=nonneg_float, default=0.3,
                    help="loss rate per gene copy per unit branch length (default: %(default)s)")
    ap.add_argument("--root-length", type=nonneg_float, default=0.0,
                    help="length of a branch above the species root on which families "
                    "may already duplicate or be lost (default: %(default)s)")
    ap.add_argument("--min-leaves", type=int, default=3,
                    help="families with fewer leaves are discarded (values below 2 count as 2, "
                    "since a single leaf is not a tree) (default: %(default)s)")
    ap.add_argument("--max-leaves", type=nonneg_int, default=None,
                    help="families with more leaves are discarded, 0 for no limit "
                    "(default 20*N); the simulation of a family also stops once it has "
                    "made more than max(1000, 50*MAX) gene nodes, or 10^6 without a limit")
    ap.add_argument("--rspr", type=nonneg_int, default=0, metavar="K",
                    help="random rooted SPR moves applied to each gene tree (gene-tree error) (default: %(default)s)")
    ap.add_argument("--unrooted", type=fraction, default=0.0, metavar="FRACTION",
                    help="each gene tree is marked [&U] with this probability (default: %(default)s)")
    ap.add_argument("--binary-unrooted", action="store_true",
                    help="write [&U] trees in their binary rooted form instead of with three "
                    "children at the top (the reader warns about every top-level trifurcation)")
    ap.add_argument("--weights", nargs="?", type=weight_set, const=weight_set("0.5,1,2"),
                    default=None, metavar="W1,W2,...",
                    help="give every gene tree a [&WEIGHT=w] marker, w drawn uniformly from the "
                    "list (0.5,1,2 when the option has no value)")
    ap.add_argument("--seed", type=int, default=1, help="random seed (default: %(default)s)")
    ap.add_argument("--out", "-o", default="-", metavar="FILE",
                    help="gene-tree output file, - for standard output (default: %(default)s)")
    ap.add_argument("--species-out", default=None, metavar="FILE",
                    help="write the true species tree (topology only) to FILE")
    ap.add_argument("--with-species", action="store_true",
                    help="write the true species tree as the first line of the gene-tree output")
    ap.add_argument("--quiet", "-q", action="store_true",
                    help="no summary on standard error")
    args = ap.parse_args(argv)
    if args.species < 2:
        ap.error("--species must be at least 2")
    if not NAME_RE.match(args.prefix):
        ap.error("--prefix may hold letters, digits and _ only")
    args.min_leaves = max(args.min_leaves, 2)
    if args.max_leaves is None:
        args.max_leaves = 20 * args.species
    if args.max_leaves and args.max_leaves < args.min_leaves:
        ap.error("--max-leaves is smaller than --min-leaves")
    return args


MAX_ATTEMPTS = 10000  # discarded families in a row before giving up


def generate(args):
    """Returns the true species tree line and the gene-tree lines."""
    species_rng = random.Random("%d:species" % args.seed)
    species, length = yule_species_tree(args.species, args.height, args.prefix, species_rng)
    node_cap = max(1000, 50 * args.max_leaves) if args.max_leaves else 10 ** 6
    lines = []
    discarded = 0
    for i in range(args.trees):
        family_rng = random.Random("%d:family:%d" % (args.seed, i))
        for _attempt in range(MAX_ATTEMPTS):
            try:
                gene = simulate_family(species, length, args.dup, args.loss,
                                       args.root_length, node_cap, family_rng)
            except FamilyTooLarge:
                gene = None
            if gene is not None:
                leaves = gene.leaf_count()
                if leaves >= args.min_leaves and (not args.max_leaves or leaves <= args.max_leaves):
                    break
            discarded += 1
        else:
            sys.exit("gen_input.py: %d families in a row were discarded for gene tree %d; "
                     "adjust --dup/--loss/--min-leaves/--max-leaves" % (MAX_ATTEMPTS, i + 1))
        error_rng = random.Random("%d:rspr:%d" % (args.seed, i))
        for _ in range(args.rspr):
            random_rspr(gene, error_rng)
        mark_rng = random.Random("%d:mark:%d" % (args.seed, i))
        unrooted = mark_rng.random() < args.unrooted
        markers = "[&U]" if unrooted else ""
        if args.weights:
            markers += "[&WEIGHT=%s]" % mark_rng.choice(args.weights)
        text = gene.newick(unrooted and not args.binary_unrooted) + ";"
        lines.append(markers + " " + text if markers else text)
    return species.newick() + ";", lines, discarded


def write_lines(path, lines):
    data = "".join(line + "\n" for line in lines)
    if path == "-":
        sys.stdout.write(data)
        sys.stdout.flush()
    else:
        with open(path, "w", encoding="ascii", newline="") as f:
            f.write(data)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    species_line, lines, discarded = generate(args)
    if args.species_out:
        write_lines(args.species_out, [species_line])
    write_lines(args.out, ([species_line] if args.with_species else []) + lines)
    if not args.quiet:
        sys.stderr.write("gen_input.py: %d species, %d gene trees, %d families discarded\n"
                         % (args.species, len(lines), discarded))


if __name__ == "__main__":
    main()
