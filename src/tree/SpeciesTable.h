// The species of gene leaves whose labels are gene names.
//
// When the user's files name genes rather than species (a mapping file, a
// species list, a name rule or NHX species tags), the driver resolves every
// leaf label of the input once and enters it here before any phase reads a
// gene tree.  Every gene tree reader then creates a gene leaf under the name
// of its species, so that all reconciliation compares species, and keeps the
// label itself for writing the tree back.  Without an entry (or with the table
// inactive) a label is its own species.
#pragma once

#include <string>
#include <unordered_map>

class SpeciesTable {
public:
    // The one table of the process.
    static SpeciesTable& instance();

    // Whether gene leaves are looked up at all (false: every label is a species).
    bool active() const { return active_; }
    void activate() { active_ = true; }

    // The entry of a label, or null.  Entries never move once made, so the
    // label and species strings stay valid for the whole run.
    const std::pair<const std::string, std::string>* find(const std::string& label) const {
        const auto it = speciesOf.find(label);
        return it == speciesOf.end() ? nullptr : &*it;
    }

    // Enters label -> species.  Returns the species the label had before
    // when that differs (the entry is then left unchanged), else null.
    const std::string* add(const std::string& label, const std::string& species);

    // The NHX tag naming a leaf's species ("S" unless chosen otherwise);
    // empty when NHX tags are not read (a mapping option was given).
    std::string nhxTag = "S";

    // The species an NHX comment ("[&&NHX:...:S=name:...]") gives with the tag
    // tag; empty when it gives none.
    static std::string nhxSpecies(const std::string& comment, const std::string& tag);

    // Back to the state at start-up (for tests).
    void reset() {
        speciesOf.clear();
        active_ = false;
        nhxTag = "S";
    }

private:
    std::unordered_map<std::string, std::string> speciesOf;
    bool active_ = false;
};
