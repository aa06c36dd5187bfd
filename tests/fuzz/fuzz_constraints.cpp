// Fuzz target: the constraints-file reader, over the species of a fixed set
// of gene trees.
#include <sstream>
#include <string>

#include "buildtree/LEAFADD/Types.h"
#include "fuzz/FuzzSupport.h"
#include "tree/Input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    runAsTheProgramWould([&] {
        std::istringstream genes("((a,b),(c,d));\n[&U]((a,e),(b,'f g'),c);\n");
        Input geneInput(&genes, 1, 1);
        buildtree::LEAFADD::TreeSet set;
        set.readTrees(geneInput);
        std::istringstream constraints(text);
        Input input(&constraints, 1, 1);
        set.readConstraints(input);
    });
    return 0;
}
