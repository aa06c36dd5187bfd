#include "core/TreeSetBase.h"

#include <sstream>

bool unrootedByDefault = false;
bool verbose = false;

GeneTreeMarkers readGeneTreeMarkers(Input& input) {
    static const std::string weightTag = "[&WEIGHT=";
    GeneTreeMarkers markers;
    markers.rooted = !unrootedByDefault;
    for (;;) {
        const std::string comment = input.getComment();
        if (comment.empty()) return markers;
        if (comment == "[&U]") {
            markers.rooted = false;
            markers.rootingMarked = true;
        } else if (comment == "[&R]") {
            markers.rooted = true;
            markers.rootingMarked = true;
        } else {
            const auto at = comment.find(weightTag);
            if (at == std::string::npos) continue;
            // The number is read where it stands in the file, so that its
            // errors name that position.
            const std::size_t start = at + weightTag.size();
            int line = input.commentLine(), column = input.commentColumn();
            for (std::size_t i = 0; i < start; ++i) {
                if (comment[i] == '\n') {
                    ++line;
                    column = 1;
                } else {
                    ++column;
                }
            }
            std::istringstream text(comment.substr(start));
            Input number(&text, line, column);
            const std::string position = number.getPos();
            markers.weight = number.readNumber();
            markers.weighted = true;
            if (!(markers.weight > 0))
                fatalError("the weight of a gene tree has to be greater than 0 at " + position);
        }
    }
}

std::string formatDouble(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}
