// Fuzz target: the tree-set readers of the search, the report and the
// leaf-adding phases and of the random starting tree, with their markers
// ([&U], [&R], [&WEIGHT=...], [&CONSTRAINT]), followed by the leaf mapping.
// The first byte chooses the reader; the rest is the text.
#include <sstream>
#include <string>

#include "buildtree/BuildTreeSet.h"
#include "buildtree/LEAFADD/Types.h"
#include "fuzz/FuzzSupport.h"
#include "genedupreport/Types.h"
#include "gtpspr/Types.h"
#include "tree/Input.h"

namespace {

template <class Set>
void readAndMap(const std::string& text) {
    std::istringstream stream(text);
    Input input(&stream, 1, 1);
    Set set;
    set.readTrees(input);
    set.createLeafMapping();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    runAsTheProgramWould([&] {
        switch (data[0] % 4) {
            case 0:
                readAndMap<gtpspr::TreeSet>(text);
                break;
            case 1:
                readAndMap<genedupreport::TreeSet>(text);
                break;
            case 2:
                readAndMap<buildtree::LEAFADD::TreeSet>(text);
                break;
            default: {
                std::istringstream stream(text);
                Input input(&stream, 1, 1);
                buildtree::BuildTreeSet set;
                set.readTrees(input);
                set.createRandomTree();
                std::ostringstream out;
                set.speciesTree.writeWholeTree(out);
            }
        }
    });
    return 0;
}
