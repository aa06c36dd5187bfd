// Fuzz target: the command line, from the parse of argv through the option
// checks to the early exits (version, unknown options, help).  The data is
// split into arguments at NUL bytes and newlines.  Arguments holding "/" are
// dropped, so that a file option can only name a file of the working
// directory (the fuzz run's scratch directory), never a device.
#include <string>
#include <vector>

#include "driver/Argument.h"
#include "driver/Driver.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"gtpsearch"};
    std::string word;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0 || data[i] == '\n') {
            if (word.find('/') == std::string::npos) words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    runAsTheProgramWould([&] {
        Argument::args.clear();
        Settings settings;
        evaluateOptions(static_cast<int>(words.size()), argv.data(), settings);
        quiet = true;
        handleEarlyExits(words[0]);
    });
    Argument::args.clear();
    return 0;
}
