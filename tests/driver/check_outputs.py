#!/usr/bin/env python3
"""Runs gtpsearch and checks the files it writes with Python's own parsers.

recPhyloXML: element names and nesting as the format's schema has them
(recPhylo holding at most one spTree, then recGeneTree elements; clades with
name, eventsRec and child clades in that order; one end event per eventsRec;
leaves and losses without children, speciations and duplications with two),
every speciesLocation a clade of the species tree, and per gene tree the
report's duplications and losses and its leaves.

SVG: parses, names every leaf, keeps its labels apart (boxes estimated from
their font size), and renders in headless Chromium when one is installed.

Usage: check_outputs.py GTPSEARCH
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from collections import Counter
from pathlib import Path

BIN = None
NS = "{http://www.recg.org}"
END_EVENTS = {"speciation", "branchingOut", "bifurcationOut", "duplication", "leaf", "loss"}
CLADE_ORDER = ["name", "branch_length", "confidence", "eventsRec", "clade"]

# Rooted and unrooted gene trees, gene copies, species missing from some.
GENES = [
    "((a_1,b_1),(c_1,(d_1,e_1)));",
    "[&U]((a_2,a_3),(b_2,(d_2,c_2)));",
    "(((c_3,b_3),c_4),(a_4,e_3));",
    "[&U](d_3,(e_4,c_5),d_4);",
    "((a_5,b_4),a_6);",
]
SPECIES = "((a,b),(c,(d,e)));"


def run(directory, *args):
    result = subprocess.run([BIN, *args], cwd=directory, capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        raise AssertionError(f"gtpsearch failed ({result.returncode}): {result.stderr}")
    return result


def local(tag):
    return tag[len(NS):] if tag.startswith(NS) else tag


def species_of(leaf):
    return leaf.split("_")[0]


class RecPhyloXml(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = Path(cls.tmp.name)
        # Gene leaves named species_copy: the species is the leaf name, so the
        # tree set is written with the species names and the copies kept apart
        # by their order.
        text = SPECIES + "\n" + "\n".join(re.sub(r"_\d+", "", g) for g in GENES) + "\n"
        (d / "in.nwk").write_text(text)
        run(d, "-g", "0", "-q", "-i", "in.nwk", "-o", "out.txt", "--recphyloxml", "rec.xml", "--reconciled", "rec.nhx")
        cls.report = (d / "out.txt").read_text()
        cls.root = ET.parse(d / "rec.xml").getroot()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def report_costs(self):
        """Per gene tree (duplications, losses) in input order."""
        costs = [tuple(map(int, m)) for m in re.findall(r"\[Gene duplications \+ Losses: (\d+) \+ (\d+) =", self.report)]
        rooted = [i for i, g in enumerate(GENES) if not g.startswith("[&U]")]
        unrooted = [i for i, g in enumerate(GENES) if g.startswith("[&U]")]
        by_input = {}
        for cost, i in zip(costs, rooted + unrooted):
            by_input[i] = cost
        return [by_input[i] for i in range(len(GENES))]

    def check_clade_order(self, clade):
        names = [local(c.tag) for c in clade]
        for n in names:
            self.assertIn(n, CLADE_ORDER, f"unexpected element {n} in a clade")
        positions = [CLADE_ORDER.index(n) for n in names]
        self.assertEqual(positions, sorted(positions), f"clade elements out of order: {names}")
        self.assertLessEqual(names.count("name"), 1)
        self.assertLessEqual(names.count("eventsRec"), 1)

    def species_names(self, clade):
        self.check_clade_order(clade)
        names = {clade.find(NS + "name").text}
        children = clade.findall(NS + "clade")
        self.assertIn(len(children), (0, 2))
        for c in children:
            names |= self.species_names(c)
        return names

    def walk_gene(self, clade, locations, counts, leaves):
        self.check_clade_order(clade)
        events = clade.find(NS + "eventsRec")
        self.assertIsNotNone(events, "every gene clade has its events")
        self.assertEqual(len(events), 1, "one end event per clade")
        event = events[0]
        kind = local(event.tag)
        self.assertIn(kind, END_EVENTS)
        self.assertIn(event.get("speciesLocation"), locations)
        children = clade.findall(NS + "clade")
        counts[kind] += 1
        if kind in ("leaf", "loss"):
            self.assertEqual(children, [])
        else:
            self.assertEqual(len(children), 2)
        if kind == "leaf":
            self.assertEqual(event.get("geneName"), clade.find(NS + "name").text)
            self.assertEqual(event.get("speciesLocation"), species_of(event.get("geneName")))
            leaves.append(event.get("geneName"))
        for c in children:
            self.walk_gene(c, locations, counts, leaves)

    def test_structure_and_counts(self):
        self.assertEqual(local(self.root.tag), "recPhylo")
        kids = [local(c.tag) for c in self.root]
        self.assertEqual(kids[0], "spTree")
        self.assertEqual(kids[1:], ["recGeneTree"] * len(GENES))
        phylogeny = self.root.find(NS + "spTree").findall(NS + "phylogeny")
        self.assertEqual(len(phylogeny), 1)
        species_clades = phylogeny[0].findall(NS + "clade")
        self.assertEqual(len(species_clades), 1)
        locations = self.species_names(species_clades[0])
        self.assertTrue({"a", "b", "c", "d", "e"} <= locations)
        self.assertEqual(len(locations), 9, "species clade names are unique")

        costs = self.report_costs()
        for k, tree in enumerate(self.root.findall(NS + "recGeneTree")):
            with self.subTest(gene_tree=k + 1):
                phylogenies = tree.findall(NS + "phylogeny")
                self.assertEqual(len(phylogenies), 1)
                self.assertEqual(phylogenies[0].get("rooted"), "true")
                clades = phylogenies[0].findall(NS + "clade")
                self.assertEqual(len(clades), 1)
                counts, leaves = Counter(), []
                self.walk_gene(clades[0], locations, counts, leaves)
                self.assertEqual((counts["duplication"], counts["loss"]), costs[k])
                expected = Counter(species_of(x) for x in re.findall(r"[a-z]_\d+", GENES[k]))
                self.assertEqual(Counter(leaves), expected)

    def test_reconciled_nhx_agrees(self):
        """The NHX file has as many D=Y per tree as the XML has duplications."""
        nhx = (Path(self.tmp.name) / "rec.nhx").read_text().splitlines()
        trees = self.root.findall(NS + "recGeneTree")
        self.assertEqual(len(nhx), len(trees))
        for line, tree in zip(nhx, trees):
            self.assertEqual(line.count(":D=Y"), len(tree.findall(".//" + NS + "duplication")))


def random_tree(labels, rng):
    parts = list(labels)
    while len(parts) > 1:
        a = parts.pop(rng.randrange(len(parts)))
        j = rng.randrange(len(parts))
        parts[j] = f"({a},{parts[j]})"
    return parts[0]


SVG = "{http://www.w3.org/2000/svg}"


class Picture(unittest.TestCase):
    """The SVG of a small and of a larger tree."""

    def picture(self, species, genes, extra=()):
        with tempfile.TemporaryDirectory() as tmp:
            d = Path(tmp)
            (d / "in.nwk").write_text(species + "\n" + "\n".join(genes) + "\n")
            run(d, "-g", "0", "-q", "-i", "in.nwk", "-o", "out.txt", "--svg", "tree.svg", *extra)
            text = (d / "tree.svg").read_text()
            png = self.render(d / "tree.svg")
            return text, ET.fromstring(text), png

    def render(self, svg):
        chromium = shutil.which("chromium") or shutil.which("chromium-browser")
        if chromium is None:
            print("chromium not found: the SVG is parsed but not rendered", file=sys.stderr)
            return None
        root = ET.parse(svg).getroot()
        width, height = (int(float(root.get(k))) + 20 for k in ("width", "height"))
        png = svg.with_suffix(".png")
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={svg.parent / 'profile'}", f"--screenshot={png}",
                f"--window-size={width},{height}", svg.as_uri()]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        subprocess.run(args, capture_output=True, timeout=600)
        self.assertTrue(png.exists() and png.stat().st_size > 1000, "chromium rendered the picture")
        return png.read_bytes()

    def text_boxes(self, root):
        """(x0, y0, x1, y1, text) of every text element, from font sizes."""
        boxes = []
        for group in root.iter(SVG + "g"):
            size = float(group.get("font-size", "0") or 0)
            anchor = group.get("text-anchor", "start")
            for t in group.findall(SVG + "text"):
                content = "".join(t.itertext())
                w = 0.6 * size * len(content)
                x, y = float(t.get("x")), float(t.get("y"))
                x0 = x - w / 2 if anchor == "middle" else x
                boxes.append((x0, y - 0.75 * size, x0 + w, y + 0.2 * size, content))
        return boxes

    def assert_apart(self, boxes):
        boxes = sorted(boxes)
        for i, a in enumerate(boxes):
            for b in boxes[i + 1:]:
                if b[0] >= a[2]:
                    break
                overlap = min(a[3], b[3]) - max(a[1], b[1])
                self.assertLessEqual(overlap, 0, f"labels {a[4]!r} and {b[4]!r} overlap")

    def check(self, names, genes):
        species = random_tree(names, random.Random(len(names))) + ";"
        text, root, _ = self.picture(species, genes)
        self.assertEqual(root.tag, SVG + "svg")
        texts = {"".join(t.itertext()) for t in root.iter(SVG + "text")}
        for name in names:
            self.assertIn(name, texts)
        self.assert_apart(self.text_boxes(root))
        return root

    def test_small_and_large(self):
        rng = random.Random(5)
        for n in (5, 120):
            with self.subTest(species=n):
                names = [f"sp{i}" for i in range(n)]
                # Every species in one gene tree, the others small: the search
                # before the picture stays short in the sanitizer build too.
                genes = [random_tree(names, rng) + ";"]
                for _ in range(8):
                    subset = rng.sample(names, rng.randint(2, min(n, 8)))
                    genes.append(random_tree(subset + rng.sample(subset, min(2, len(subset))), rng) + ";")
                root = self.check(names, genes)
                sizes = {float(g.get("font-size")) for g in root.iter(SVG + "g") if g.get("font-size")}
                self.assertGreaterEqual(min(sizes), 9.5, "no font below legibility")

    def test_deep_caterpillar(self):
        names = [f"c{i}" for i in range(40)]
        cat = names[0]
        for x in names[1:]:
            cat = f"({cat},{x})"
        with tempfile.TemporaryDirectory() as tmp:
            d = Path(tmp)
            (d / "in.nwk").write_text(cat + ";\n" + cat + ";\n")
            run(d, "-g", "0", "-q", "-i", "in.nwk", "-o", "out.txt", "--svg", "t.svg")
            root = ET.parse(d / "t.svg").getroot()
            self.assert_apart(self.text_boxes(root))


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main()
