/*
 * Maps gene labels to species through a hash index whose slots refer to entries stored in fixed
 * blocks. Adding a label finds its slot by linear probing, stores the entry and a shared pointer
 * to its species name, then writes the slot. Lookups follow the same probe sequence, and the batch
 * forms prefetch memory before probing. Growth rebuilds only the index, so pointers to entries and
 * names hold until reset. A separate text parser takes a species out of an NHX comment.
 */
#include "tree/SpeciesTable.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kEntryBits = 0xffffffffu;

// The probe starts from the low bits of the hash, so the high half can still tell apart labels
// that start at the same slot.
std::uint64_t tagOf(std::uint64_t hash) { return hash & ~kEntryBits; }

}  // namespace

SpeciesTable& SpeciesTable::instance() {
    static SpeciesTable table;
    return table;
}

// Needs a non-empty index with at least one free slot, since only a match or an empty slot ends
// the loop. Probing wraps around: with 16 slots, a start at 15 goes on to 0, then 1. Labels are
// compared only when the tags agree.
std::size_t SpeciesTable::slotOf(std::string_view label, std::uint64_t hash) const {
    const std::size_t mask = index.size() - 1;
    const std::uint64_t tag = tagOf(hash);
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t held = index[slot];
        if (held == 0) return slot;
        if ((held & ~kEntryBits) == tag && entry((held & kEntryBits) - 1).label == label) return slot;
    }
}

const SpeciesTable::Entry* SpeciesTable::find(std::string_view label) const {
    // Before the first insert the index may have no slots, and slotOf can't probe that.
    if (entryCount == 0) return nullptr;
    const std::uint64_t held = index[slotOf(label, hashOf(label))];
    return held == 0 ? nullptr : &entry((held & kEntryBits) - 1);
}

void SpeciesTable::findAll(const std::string_view* labels, std::size_t n, const Entry** found) const {
    if (entryCount == 0) {
        for (std::size_t i = 0; i < n; ++i) found[i] = nullptr;
        return;
    }
    constexpr std::size_t kBatch = 16;
    const std::size_t mask = index.size() - 1;
    std::uint64_t hashes[kBatch];
    for (std::size_t from = 0; from < n; from += kBatch) {
        const std::size_t batch = std::min(kBatch, n - from);
        for (std::size_t i = 0; i < batch; ++i) {
            hashes[i] = hashOf(labels[from + i]);
            __builtin_prefetch(&index[hashes[i] & mask]);
        }
        // The first slot is the likely one: its entry is fetched too.
        for (std::size_t i = 0; i < batch; ++i) {
            // Only a hint: a label displaced from its first slot is still found by slotOf below.
            const std::uint64_t held = index[hashes[i] & mask];
            if (held != 0 && (held & ~kEntryBits) == tagOf(hashes[i]))
                __builtin_prefetch(&entry((held & kEntryBits) - 1));
        }
        for (std::size_t i = 0; i < batch; ++i) {
            const std::uint64_t held = index[slotOf(labels[from + i], hashes[i])];
            found[from + i] = held == 0 ? nullptr : &entry((held & kEntryBits) - 1);
        }
    }
}

const std::string* SpeciesTable::speciesName(std::string_view species) {
    // Mapping files often list a species' genes together.
    if (lastSpecies != nullptr && *lastSpecies == species) return lastSpecies;
    const auto it = speciesByName.find(species);
    if (it != speciesByName.end()) return lastSpecies = it->second;
    // The map's key is a view into the stored string, not into the caller's text. A deque does not
    // move its elements when appended to, so keys and pointers stay valid.
    const std::string* name = &speciesNames.emplace_back(species);
    speciesByName.emplace(*name, name);
    return lastSpecies = name;
}

const SpeciesTable::Entry& SpeciesTable::insert(std::string_view label, std::string_view species) {
    return insert(label, species, hashOf(label));
}

const SpeciesTable::Entry& SpeciesTable::insert(std::string_view label, std::string_view species,
                                                std::uint64_t hash) {
    // Growth comes before the slot is sought, because it changes slot positions. With 16 slots,
    // the ninth entry (18 > 16) doubles the index; an index of size 0 becomes 16.
    if (2 * (entryCount + 1) > index.size()) grow();
    const std::size_t slot = slotOf(label, hash);
    if (index[slot] != 0) return entry((index[slot] & kEntryBits) - 1);
    // True when the last block is full: entry 4096 gives 1, equal to the size while only block 0
    // exists.
    if ((entryCount >> kBlockBits) == blocks.size())
        blocks.push_back(std::make_unique<Entry[]>(std::size_t{1} << kBlockBits));
    Entry& made = entry(entryCount++);
    made = Entry{std::string(label), speciesName(species), hash};
    // entryCount was already raised above, so it is this entry's number + 1, as the slot format
    // requires.
    index[slot] = tagOf(hash) | entryCount;
    return made;
}

const std::string* SpeciesTable::add(std::string_view label, std::string_view species) {
    const Entry& made = insert(label, species);
    return *made.species == species ? nullptr : made.species;
}

std::size_t SpeciesTable::addAll(const Pair* pairs, std::size_t n, const std::string** before) {
    constexpr std::size_t kBatch = 16;
    std::uint64_t hashes[kBatch];
    for (std::size_t from = 0; from < n; from += kBatch) {
        const std::size_t batch = std::min(kBatch, n - from);
        // Room for the whole batch is made up front, so no insert within it grows the index and
        // the prefetched slots remain the right ones.
        if (2 * (entryCount + batch) > index.size()) reserve(entryCount + batch);
        const std::size_t mask = index.size() - 1;
        for (std::size_t i = 0; i < batch; ++i) {
            hashes[i] = hashOf(pairs[from + i].label);
            __builtin_prefetch(&index[hashes[i] & mask]);
        }
        for (std::size_t i = 0; i < batch; ++i) {
            const Pair& pair = pairs[from + i];
            const Entry& made = insert(pair.label, pair.species, hashes[i]);
            if (*made.species != pair.species) {
                *before = made.species;
                return from + i;
            }
        }
    }
    return n;
}

// Takes the smallest power of two, from 16 up, that is at least twice labels: 100 labels give 256
// slots. The index never shrinks here.
void SpeciesTable::reserve(std::size_t labels) {
    std::size_t size = 16;
    while (size < 2 * labels) size *= 2;
    if (size <= index.size()) return;
    index.assign(size, 0);
    const std::size_t mask = size - 1;
    // The hash kept in each entry saves rehashing the labels. Labels are distinct, so the first
    // empty slot will do without comparing.
    for (std::size_t e = 0; e < entryCount; ++e) {
        const std::uint64_t hash = entry(e).hash;
        std::size_t slot = hash & mask;
        while (index[slot] != 0) slot = (slot + 1) & mask;
        index[slot] = tagOf(hash) | (e + 1);
    }
}

void SpeciesTable::grow() { reserve(index.size()); }

// Invalidates every entry and species pointer handed out earlier. The name map is cleared before
// the strings its keys view, and lastSpecies is nulled so that the shortcut in speciesName does
// not read a freed string.
void SpeciesTable::reset() {
    blocks.clear();
    entryCount = 0;
    std::vector<std::uint64_t>().swap(index);
    speciesByName.clear();
    speciesNames.clear();
    lastSpecies = nullptr;
    active_ = false;
    nhxTag.assign(1, 'S');
}

std::string SpeciesTable::nhxSpecies(const std::string& comment, const std::string& tag) {
    static const std::string open = "[&&NHX";
    if (tag.empty() || comment.compare(0, open.size(), open) != 0) return {};
    // Fields are ":KEY=value" up to the next ":" or the closing "]".
    std::size_t at = open.size();
    while (at < comment.size() && comment[at] == ':') {
        std::size_t end = comment.find_first_of(":]", at + 1);
        if (end == std::string::npos) end = comment.size();
        const std::string field = comment.substr(at + 1, end - at - 1);
        // The "=" must follow the tag directly, so tag S does not match a field "SX=a". In
        // "[&&NHX:D=N:S=human]" the field "D=N" is passed over and "human" returned; the first
        // match wins.
        if (field.size() > tag.size() && field.compare(0, tag.size(), tag) == 0 && field[tag.size()] == '=')
            return field.substr(tag.size() + 1);
        at = end;
    }
    return {};
}
