#include "core/TreeSetBase.h"

#include <sstream>

GeneTreeMarkers readGeneTreeMarkers(Input& input, bool readWeights) {
    static const std::string weightTag = "[&WEIGHT=";
    GeneTreeMarkers markers;
    for (;;) {
        const std::string comment = input.getComment();
        if (comment.empty()) return markers;
        if (comment == "[&U]") {
            markers.rooted = false;
        } else if (comment == "[&R]") {
            markers.rooted = true;
        } else if (const auto at = comment.find(weightTag); at != std::string::npos) {
            markers.weighted = true;
            if (readWeights) {
                std::istringstream text(comment.substr(at + weightTag.size()));
                Input number(&text, 1, 1);
                markers.weight = number.readNumber();
            }
        }
    }
}

std::string formatDouble(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}
