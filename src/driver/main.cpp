// gtpsearch: species trees by gene tree parsimony.
#include <iostream>
#include <string>

#include "driver/Driver.h"
#include "driver/Pipeline.h"
#include "tree/LargeStack.h"

int main(int argc, char** argv) {
    installInterruptHandler();
    Settings settings;
    evaluateOptions(argc, argv, settings);
    const std::string programName = argc > 0 && argv[0] != nullptr ? argv[0] : "gtpsearch";
    if (handleEarlyExits(programName)) {
        std::cout.flush();
        return 0;
    }
    announceSettings(settings);
    const int status = runWithLargeStack([&] { return runPipeline(settings); });
    std::cout.flush();
    return status;
}
