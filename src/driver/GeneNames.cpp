#include "driver/GeneNames.h"

#include <fstream>
#include <iostream>
#include <algorithm>
#include <sstream>
#include <string_view>
#include <vector>

#include "buildtree/BuildTreeSet.h"
#include "core/TreeSetBase.h"
#include "tree/Globals.h"
#include "tree/Input.h"
#include "tree/SpeciesTable.h"
#include "tree/TreeIO.h"
#include "tree/WorkerPool.h"

namespace {

bool isSeparator(char c) { return c == '_' || c == '|' || c == '.' || c == '-' || c == '@'; }

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\f");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\f");
    return s.substr(first, last - first + 1);
}

// The text of a line before its "#" comment, trimmed.
std::string content(const std::string& line) { return trim(line.substr(0, line.find('#'))); }

std::string where(const std::string& fileName, int line) {
    return "line " + std::to_string(line) + " of " + fileName;
}

std::ifstream openOrDie(const std::string& path, const char* kind) {
    std::ifstream in(path);
    if (!in.is_open()) fatalError(std::string(kind) + " " + path + " not found");
    return in;
}

}  // namespace

void SpeciesList::add(const std::string& name, const std::string& at) {
    if (!names.insert(name).second) fatalError("species \"" + name + "\" is listed twice (" + at + ")");
}

void SpeciesList::read(std::istream& file, const std::string& fileName) {
    std::istringstream in(readWholeStream(file, "the species list " + fileName));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string name = content(line);
        if (name.empty()) continue;
        // OrthoFinder's SpeciesIDs.txt: "0: Homo_sapiens.fa".
        std::size_t digits = 0;
        while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
        if (digits > 0 && digits < name.size() && name[digits] == ':') {
            name = trim(name.substr(digits + 1));
            const std::size_t dot = name.rfind('.');
            if (dot != std::string::npos && dot > 0) name.erase(dot);
        }
        if (name.empty()) fatalError("no species name at " + where(fileName, number));
        add(name, where(fileName, number));
    }
    if (names.empty()) fatalError("the species list " + fileName + " names no species");
}

std::string SpeciesList::match(const std::string& label, bool atEnd) const {
    const std::size_t n = label.size();
    if (atEnd) {
        // Longest first: the earliest start after a separator.
        for (std::size_t i = 0; i < n; ++i)
            if (i == 0 || isSeparator(label[i - 1])) {
                std::string candidate = label.substr(i);
                if (names.count(candidate) != 0) return candidate;
            }
        return {};
    }
    for (std::size_t i = n; i > 0; --i)
        if (i == n || isSeparator(label[i])) {
            std::string candidate = label.substr(0, i);
            if (names.count(candidate) != 0) return candidate;
        }
    return {};
}

namespace {

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (end > begin && Input::isBlank(s[end - 1])) --end;
    while (begin < end && Input::isBlank(s[begin])) ++begin;
    return s.substr(begin, end - begin);
}

}  // namespace

std::size_t readMappingFile(std::istream& in, const std::string& fileName) {
    // The whole file in one buffer, its lines cut out as views, each line
    // scanned once.
    const std::string text = readWholeStream(in, "the mapping file " + fileName);
    SpeciesTable& table = SpeciesTable::instance();
    table.reserve(table.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    // The pairs read and not yet entered, with their line numbers: entered a
    // batch at a time, so that the table's memory reads overlap.
    constexpr std::size_t kBatch = 256;
    std::vector<SpeciesTable::Pair> pending;
    std::vector<int> pendingLines;
    pending.reserve(kBatch);
    pendingLines.reserve(kBatch);
    auto enterPending = [&] {
        const std::string* before = nullptr;
        const std::size_t clash = table.addAll(pending.data(), pending.size(), &before);
        if (clash < pending.size())
            fatalError("gene \"" + std::string(pending[clash].label) + "\" is mapped to species \"" + *before +
                       "\" and, at " + where(fileName, pendingLines[clash]) + ", to \"" +
                       std::string(pending[clash].species) + "\"");
        pending.clear();
        pendingLines.clear();
    };
    auto enter = [&](std::string_view gene, std::string_view species, int line) {
        pending.push_back({gene, species});
        pendingLines.push_back(line);
        if (pending.size() == kBatch) enterPending();
    };
    enum class Form { unknown, pairs, lists } form = Form::unknown;
    std::size_t genes = 0;
    int number = 0;
    const char* const data = text.data();
    const std::size_t size = text.size();
    for (std::size_t pos = 0; pos < size;) {
        ++number;
        // The line up to its end or its "#" comment; the comment skipped.
        std::size_t end = pos;
        while (end < size && data[end] != '\n' && data[end] != '#') ++end;
        std::string_view content = trimmed(std::string_view(data + pos, end - pos));
        while (end < size && data[end] != '\n') ++end;
        pos = end + 1;
        if (content.empty()) continue;
        // A fault of this line comes after those of the lines before it.
        auto fail = [&](const std::string& what) {
            enterPending();
            fatalError(what + " at " + where(fileName, number));
        };
        std::size_t blank = 0;
        while (blank < content.size() && !isSpaceOrTab(content[blank]) && content[blank] != ':') ++blank;
        if (form == Form::unknown) {
            const bool colonFirst = blank < content.size() && content[blank] == ':';
            form = colonFirst ? Form::lists : Form::pairs;
        }
        if (form == Form::lists) {
            // species:gene1;gene2;...
            const std::size_t colon = content.find(':');
            if (colon == std::string_view::npos) fail("expected \"species:gene1;gene2;...\"");
            const std::string_view species = trimmed(content.substr(0, colon));
            if (species.empty()) fail("no species before \":\"");
            const std::string_view rest = content.substr(colon + 1);
            for (std::size_t from = 0; from <= rest.size();) {
                std::size_t to = rest.find_first_of(";,", from);
                if (to == std::string_view::npos) to = rest.size();
                const std::string_view gene = trimmed(rest.substr(from, to - from));
                if (!gene.empty()) {
                    enter(gene, species, number);
                    ++genes;
                }
                from = to + 1;
            }
            continue;
        }
        // gene species: two words, blank or tab separated (a ":" may stand
        // in either).
        while (blank < content.size() && !isSpaceOrTab(content[blank])) ++blank;
        std::size_t second = blank;
        while (second < content.size() && isSpaceOrTab(content[second])) ++second;
        std::size_t after = second;
        while (after < content.size() && !isSpaceOrTab(content[after])) ++after;
        if (second == content.size() || after != content.size()) fail("expected \"gene species\"");
        enter(content.substr(0, blank), content.substr(second), number);
        ++genes;
    }
    enterPending();
    if (genes == 0) fatalError("the mapping file " + fileName + " maps no gene");
    return genes;
}

std::string labelField(const std::string& label, const std::string& delimiter, int field) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t to = label.find(delimiter, from);
        if (to == std::string::npos) {
            fields.push_back(label.substr(from));
            break;
        }
        fields.push_back(label.substr(from, to - from));
        from = to + delimiter.size();
    }
    const long count = static_cast<long>(fields.size());
    const long index = field > 0 ? field - 1 : count + field;
    if (index < 0 || index >= count) return {};
    return fields[static_cast<std::size_t>(index)];
}

InputFindings examineInput(const std::string& text, const NameRule& rule, bool speciesTreeFirst, WorkerPool* pool) {
    InputFindings found;
    SpeciesTable& table = SpeciesTable::instance();
    table.nhxTag = rule.anyMapping() ? std::string() : rule.nhxTag;
    SpeciesList list;
    if (!rule.mapFile.empty()) {
        std::ifstream in = openOrDie(rule.mapFile, "mapping file");
        readMappingFile(in, rule.mapFile);
    } else if (!rule.speciesFile.empty()) {
        std::ifstream in = openOrDie(rule.speciesFile, "species list");
        list.read(in, rule.speciesFile);
    }
    if (rule.anyMapping()) table.activate();

    // Per name used as a species: the last gene tree it was seen in and in how
    // many gene trees; kept only for the name check.
    const bool checkNames = rule.nameCheck && !rule.anyMapping() && !speciesTreeFirst;
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> seen;
    std::vector<std::string_view> labels;
    std::vector<const SpeciesTable::Entry*> entries;
    using Records = std::vector<buildtree::GeneTree::TempNode>;
    // A name the species tree will hold, for refuseUnwritableNames.
    auto noteName = [&](const std::string& name) {
        if (name.find_first_of("'\":]") == std::string::npos) return;
        if (found.quotedName.empty() && name.find_first_of("'\"") != std::string::npos) found.quotedName = name;
        if (found.untaggableName.empty() && !SpeciesTable::nhxTagCanHold(name)) found.untaggableName = name;
    };
    // The leaves of one gene tree (the next in input order), as parsed.
    auto examineTree = [&](const GeneTreeMarkers& markers, const Records& records, const std::string& familyName) {
        const std::size_t index = ++found.geneTrees;
        auto isLeaf = [&](std::size_t i) {
            return i + 1 == records.size() || records[i + 1].parentRecord != static_cast<int>(i);
        };
        // The mapping's entries of the tree's leaves, looked up together.
        std::size_t nextLeaf = 0;
        if (rule.anyMapping()) {
            labels.clear();
            for (std::size_t i = 0; i < records.size(); ++i)
                if (isLeaf(i)) labels.emplace_back(records[i].name);
            entries.resize(labels.size());
            table.findAll(labels.data(), labels.size(), entries.data());
        }
        std::size_t topChildren = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records[i].parentRecord == 0) ++topChildren;
            if (!isLeaf(i)) continue;
            const std::string& label = records[i].name;
            auto fail = [&](const std::string& why) {
                fatalError("leaf \"" + label + "\" of gene tree " + std::to_string(index) +
                           (familyName.empty() ? "" : " (" + familyName + ")") + " at line " +
                           std::to_string(records[i].line) + " column " + std::to_string(records[i].column) + " " +
                           why);
            };
            const std::string* species = &label;
            if (rule.anyMapping()) {
                // One lookup per leaf; a label seen first is resolved by the
                // rule and entered.
                const auto* entry = entries[nextLeaf++];
                if (entry == nullptr) {
                    if (!rule.mapFile.empty()) fail("is in no line of the mapping file " + rule.mapFile);
                    std::string name;
                    if (!rule.speciesFile.empty()) {
                        name = list.match(label, rule.speciesAtEnd);
                        if (name.empty())
                            fail(std::string(rule.speciesAtEnd ? "ends" : "starts") +
                                 " with no species of the list " + rule.speciesFile);
                    } else {
                        name = labelField(label, rule.delimiter, rule.field);
                        if (name.empty())
                            fail("has no field " + std::to_string(rule.field) + " when split at \"" +
                                 rule.delimiter + "\"");
                    }
                    entry = &table.insert(label, name);
                }
                species = entry->species;
            } else if (!table.nhxTag.empty()) {
                for (const std::string& comment : records[i].comments) {
                    const std::string tagged = SpeciesTable::nhxSpecies(comment, table.nhxTag);
                    if (tagged.empty()) continue;
                    const SpeciesTable::Entry& entry = table.insert(label, tagged);
                    if (*entry.species != tagged)
                        fail("has NHX species \"" + tagged + "\", but \"" + *entry.species + "\" in an earlier tree");
                    table.activate();
                    ++found.nhxLeaves;
                    species = entry.species;
                }
            }
            // A given species tree names the species itself (a species
            // it lacks is refused when the trees are read).
            if (!speciesTreeFirst) noteName(*species);
            if (checkNames) {
                auto& [last, trees] = seen[*species];
                if (last != index) {
                    last = index;
                    ++trees;
                }
            }
        }
        if (markers.rooted && !markers.rootingMarked) {
            ++found.rooted;
            if (topChildren == 3) ++found.rootedWithThreeAtTop;
        }
    };
    // Names whose words stood apart, over every input the text was read by
    // in order.
    struct Joined {
        int count = 0;
        std::string firstName, firstPos;
        explicit Joined(const Input& input)
            : count(input.joinedNames), firstName(input.firstJoinedName), firstPos(input.firstJoinedPos) {}
        Joined() = default;
    };
    auto countJoined = [&](const Joined& joined) {
        if (joined.count > 0 && found.joinedNames == 0) {
            found.firstJoinedName = joined.firstName;
            found.firstJoinedPos = joined.firstPos;
        }
        found.joinedNames += joined.count;
    };
    // The species tree, when first: false when the input holds no tree.
    auto parseSpeciesTree = [&](Input& input) {
        buildtree::SpeciesTree species;
        species.warnMultifurcations = false;
        if (!species.parseTree(input)) return false;
        for (const auto& record : species.tempNodes) noteName(record.name);
        return true;
    };
    // The gene trees of input to its end, one after another on this thread.
    auto examineRest = [&](Input& input) {
        buildtree::GeneTree tree;
        tree.warnMultifurcations = false;
        for (;;) {
            const GeneTreeMarkers markers = readGeneTreeMarkers(input);
            if (!tree.parseTree(input)) break;
            examineTree(markers, tree.tempNodes, tree.familyName);
        }
        countJoined(Joined(input));
    };
    // The same from statement st on.
    auto examineFrom = [&](const TextStatement& st) {
        StatementInput from(text, st, text.size());
        examineRest(from.input());
    };

    // With workers, the statements are parsed on them a batch at a time and
    // examined here in order; from a statement that does not parse as one
    // whole tree on its own on, the text is read on this thread, which tells
    // its errors as ever.
    const std::vector<TextStatement> statements =
        pool != nullptr && pool->size() > 1 ? splitStatements(text) : std::vector<TextStatement>{};
    const std::size_t first = speciesTreeFirst ? 1 : 0;
    if (statements.size() < first + 1 + 2 * static_cast<std::size_t>(pool != nullptr ? pool->size() : 0)) {
        std::istringstream stream(text);
        Input input(&stream, 1, 1);
        if (speciesTreeFirst && !parseSpeciesTree(input)) return found;
        examineRest(input);
    } else {
        const std::size_t rest = statements.size() - 1;  // the text after the last ";"
        if (speciesTreeFirst) {
            StatementInput statement(text, statements[0]);
            if (!parseSpeciesTree(statement.input())) return found;
            countJoined(Joined(statement.input()));
        }
        struct Parsed {
            bool ok = false;
            GeneTreeMarkers markers;
            Records records;
            std::string familyName;
            Joined joined;
        };
        const std::size_t batch = 1024 * static_cast<std::size_t>(pool->size());
        std::vector<Parsed> parsed;
        std::size_t from = first;
        bool serialRest = false;
        while (from < rest && !serialRest) {
            const std::size_t count = std::min(batch, rest - from);
            parsed.assign(count, Parsed{});
            pool->forEach(count, [&](std::size_t k, int) {
                Parsed& p = parsed[k];
                try {
                    StatementInput statement(text, statements[from + k]);
                    Input& input = statement.input();
                    p.markers = readGeneTreeMarkers(input);
                    buildtree::GeneTree tree;
                    tree.warnMultifurcations = false;
                    char c;
                    if (!tree.parseTree(input) || input.nextChar(c)) return;
                    p.records = std::move(tree.tempNodes);
                    p.familyName = std::move(tree.familyName);
                    p.joined = Joined(input);
                    p.ok = true;
                } catch (const FatalError&) {
                }
            });
            for (std::size_t k = 0; k < count; ++k) {
                Parsed& p = parsed[k];
                if (!p.ok) {
                    examineFrom(statements[from + k]);
                    serialRest = true;
                    break;
                }
                examineTree(p.markers, p.records, p.familyName);
                countJoined(p.joined);
                p = Parsed{};
            }
            from += count;
        }
        // What follows the last ";", as on one thread.
        if (!serialRest) examineFrom(statements[rest]);
    }

    if (checkNames && found.nhxLeaves == 0 && found.geneTrees >= 20) {
        std::size_t once = 0;
        for (const auto& [name, count] : seen)
            if (count.second == 1) ++once;
        if (2 * once > seen.size())
            fatalError(groupDigits(once) + " of the " + groupDigits(seen.size()) +
                       " distinct leaf names occur in one gene tree only: they look like gene names, not "
                       "species. Give the species with -a/--map FILE (\"gene species\" lines), --species FILE "
                       "(the species names the labels start with) or --delimiter C --field N (the species is a "
                       "field of the label); --no-name-check reads the names as species");
    }
    return found;
}

void tellFindings(const InputFindings& found, const NameRule& rule) {
    if (found.nhxLeaves > 0 && !quiet)
        progress() << "Species of " << groupDigits(found.nhxLeaves) << " leaves taken from their NHX "
                   << rule.nhxTag << "= tags" << std::endl;
    if (found.rootedWithThreeAtTop > 0 && 2 * found.rootedWithThreeAtTop > found.rooted)
        warning(groupDigits(found.rootedWithThreeAtTop) + " of the " + groupDigits(found.rooted) +
                " gene trees without a rooting marker have three children at the top, as unrooted trees are "
                "written, and are read as rooted; give -U (--unrooted) to read every tree without [&R] as "
                "unrooted, or mark them [&U]");
    if (found.joinedNames > 0)
        warning("the name \"" + found.firstJoinedName + "\" at " + found.firstJoinedPos +
                (found.joinedNames > 1 ? " and " + groupDigits(static_cast<std::size_t>(found.joinedNames - 1)) +
                                             " more names"
                                       : std::string()) +
                " had blanks between their words; the words are joined (quote a name to keep its blanks)");
}

void refuseUnwritableNames(const InputFindings& found, bool nhx) {
    if (!found.quotedName.empty()) refuseQuotedName(found.quotedName);
    if (nhx && !found.untaggableName.empty())
        fatalError("cannot write the species name " + found.untaggableName + " in an NHX tag: it contains ':' or ']'");
}
