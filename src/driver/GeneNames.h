// The species of the user's gene leaves, and the checks of a whole input
// before any phase reads it.
//
// Gene leaves may be labelled by gene names.  Their species then come from one
// of: a mapping file (-a), a species list whose names start (or end) the labels
// (--species), a field of the label (--delimiter, --field), or NHX species tags
// in the leaves' comments (without any of these options).  examineInput
// resolves every leaf label of the input once into the SpeciesTable, so that
// every phase afterwards reads each gene leaf under its species' name.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

class WorkerPool;

// How the species of a gene leaf are found, as the options give it.
struct NameRule {
    std::string mapFile;      // -a, --map
    std::string speciesFile;  // --species
    bool speciesAtEnd = false;  // --species-at end
    std::string delimiter;    // --delimiter
    int field = 1;            // --field: 1-based, negative from the end
    std::string nhxTag = "S";  // --nhx-tag
    bool nameCheck = true;    // false with --no-name-check

    bool anyMapping() const { return !mapFile.empty() || !speciesFile.empty() || !delimiter.empty(); }
};

// The species list: names, and the match of a label against them.
class SpeciesList {
public:
    // Reads one name per line, or OrthoFinder's "N: name.ext" lines (the
    // extension dropped); "#" comments and blank lines are skipped.  A name
    // listed twice ends the process.
    void read(std::istream& in, const std::string& fileName);
    void add(const std::string& name, const std::string& where);

    // The longest name the label starts with (atEnd: ends with) where a
    // separator (_ | . - @) or the label's end (start) follows (precedes) it;
    // empty when none.
    std::string match(const std::string& label, bool atEnd) const;

    std::size_t size() const { return names.size(); }

private:
    std::unordered_set<std::string> names;
};

// Reads a mapping file into the SpeciesTable: "gene species" lines (blank or
// tab separated) or "species:gene1;gene2" lines (genes may also be separated
// by ","); the form is that of the file's first line.  "#" comments and blank
// lines are skipped.  Returns the number of genes.
std::size_t readMappingFile(std::istream& in, const std::string& fileName);

// The field of label split at delimiter (1-based, negative from the end);
// empty when the label has no such field.
std::string labelField(const std::string& label, const std::string& delimiter, int field);

// What examineInput found that the user should hear of.
struct InputFindings {
    std::size_t geneTrees = 0;
    std::size_t nhxLeaves = 0;              // leaves whose species an NHX tag gave
    std::size_t rooted = 0;                 // gene trees read as rooted for want of a marker
    std::size_t rootedWithThreeAtTop = 0;   // ... of them with three children at the top
    int joinedNames = 0;                    // names whose words stood apart
    std::string firstJoinedName, firstJoinedPos;
    // The first name of the species tree to be (the gene leaves' species in
    // input order, or the given species tree's node names) that holds a
    // quote, and the first that an NHX tag cannot hold; empty when none.
    std::string quotedName, untaggableName;
};

// Reads every gene tree of the text (the first tree is the species tree when
// speciesTreeFirst) without building it: each leaf label gets its species in
// the SpeciesTable, or the process ends with an error naming the leaf, its
// gene tree and position.  When the species tree is to be built and no
// mapping was given, names that look like gene names (at least 20 gene trees,
// more than half of the distinct names in one gene tree only) end the process
// unless the check is off.
// With a pool of several workers the gene trees are parsed on them, each
// statement on its own, and examined in input order: the same findings and
// errors.
InputFindings examineInput(const std::string& text, const NameRule& rule, bool speciesTreeFirst,
                           WorkerPool* pool = nullptr);

// Says, once each: how many leaves took their species from NHX tags (unless
// quiet); that most gene trees read as rooted for want of a rooting marker
// are written as unrooted ones;
// that names with blanks between their words were joined.
void tellFindings(const InputFindings& findings, const NameRule& rule);

// Ends the process when a name of the species tree cannot be written (it
// holds a quote), or, when the reconciled trees are written in NHX (nhx),
// cannot stand in their S= tags: before any phase, with the messages the
// writers would give.
void refuseUnwritableNames(const InputFindings& findings, bool nhx);
