// The species of gene leaves whose labels are gene names.
//
// When the user's files name genes rather than species (a mapping file, a
// species list, a name rule or NHX species tags), the driver resolves every
// leaf label of the input once and enters it here before any phase reads a
// gene tree.  Every gene tree reader then creates a gene leaf under the name
// of its species, so that all reconciliation compares species, and keeps the
// label itself for writing the tree back.  Without an entry (or with the table
// inactive) a label is its own species.
//
// A mapping may hold millions of genes over a few hundred species, and every
// reading pass looks up each leaf once, so the table is an open-addressing
// hash index over entries that never move: one probe sequence per lookup,
// mostly within one cache line of the index, and each species name stored
// once however many genes it has.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class SpeciesTable {
public:
    // One label and its species.  Entries never move once made, so both
    // strings stay valid for the whole run.
    struct Entry {
        std::string label;
        const std::string* species;
        std::uint64_t hash;
    };

    // The one table of the process.
    static SpeciesTable& instance();

    // Whether gene leaves are looked up at all (false: every label is a species).
    bool active() const { return active_; }
    void activate() { active_ = true; }

    // The entry of a label, or null.
    const Entry* find(std::string_view label) const;

    // found[i] = find(labels[i]) for i < n.  The index and entry reads of a
    // batch of labels are all started before any of them is waited for, so
    // that a tree's leaves cost about one memory round trip rather than one
    // each.
    void findAll(const std::string_view* labels, std::size_t n, const Entry** found) const;

    // Enters label -> species.  Returns the species the label had before
    // when that differs (the entry is then left unchanged), else null.
    const std::string* add(std::string_view label, std::string_view species);

    // The entry of label, made with species when there is none; the species
    // the entry has may differ from the one given.
    const Entry& insert(std::string_view label, std::string_view species);

    // Enters pairs[i].label -> pairs[i].species for i < n in order, as add
    // does, with the index reads of the whole batch started first.  Returns
    // the first i whose label had another species (its species in *before),
    // n when none; the pairs behind it are not entered.
    struct Pair {
        std::string_view label, species;
    };
    std::size_t addAll(const Pair* pairs, std::size_t n, const std::string** before);

    // Room for this many labels without growing the index.
    void reserve(std::size_t labels);

    std::size_t size() const { return entryCount; }

    // The NHX tag naming a leaf's species ("S" unless chosen otherwise);
    // empty when NHX tags are not read (a mapping option was given).
    std::string nhxTag = "S";

    // The species an NHX comment ("[&&NHX:...:S=name:...]") gives with the tag
    // tag; empty when it gives none.
    static std::string nhxSpecies(const std::string& comment, const std::string& tag);
    // Whether a tag's value can be name: it ends at the next ":" and the
    // comment at the next "]", so a name holding either would be read back
    // as another species, or not at all.
    static bool nhxTagCanHold(const std::string& name) { return name.find_first_of(":]") == std::string::npos; }

    // Back to the state at start-up (for tests).
    void reset();

private:
    static std::uint64_t hashOf(std::string_view label) { return std::hash<std::string_view>{}(label); }
    // The index slot holding label's entry, or the empty slot where it goes.
    std::size_t slotOf(std::string_view label, std::uint64_t hash) const;
    const std::string* speciesName(std::string_view species);
    void grow();
    const Entry& insert(std::string_view label, std::string_view species, std::uint64_t hash);

    // The entries in order of entry, in blocks that never move.
    static constexpr std::size_t kBlockBits = 12;
    std::vector<std::unique_ptr<Entry[]>> blocks;
    std::size_t entryCount = 0;
    Entry& entry(std::size_t number) { return blocks[number >> kBlockBits][number & ((1u << kBlockBits) - 1)]; }
    const Entry& entry(std::size_t number) const {
        return blocks[number >> kBlockBits][number & ((1u << kBlockBits) - 1)];
    }
    // Per slot: 0 when empty, else the entry's number + 1 in the low half and
    // the hash's high half above it, so that most mismatches are seen in the
    // index alone.  The size is a power of two, at most half full.
    std::vector<std::uint64_t> index;
    std::deque<std::string> speciesNames;
    std::unordered_map<std::string_view, const std::string*> speciesByName;
    const std::string* lastSpecies = nullptr;  // the species entered last
    bool active_ = false;
};
