#include "tree/SpeciesTable.h"

SpeciesTable& SpeciesTable::instance() {
    static SpeciesTable table;
    return table;
}

const std::string* SpeciesTable::add(const std::string& label, const std::string& species) {
    const auto [it, fresh] = speciesOf.emplace(label, species);
    if (!fresh && it->second != species) return &it->second;
    return nullptr;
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
        if (field.size() > tag.size() && field.compare(0, tag.size(), tag) == 0 && field[tag.size()] == '=')
            return field.substr(tag.size() + 1);
        at = end;
    }
    return {};
}
