#include "tree/Globals.h"

#include <cstdlib>
#include <iostream>

const std::string version = "1.48";
const std::string legalChars4Name = "abcdefghijklmnopqrtsuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
bool quiet = false;
volatile std::sig_atomic_t interruptFlag = 0;

void fatalError(const std::string& message) {
    std::cout.flush();
    std::cerr << "ERROR: " << message << std::endl;
    std::exit(1);
}

void warning(const std::string& message) { std::cerr << "WARNING: " << message << std::endl; }

void internalCheckFailed(const std::string& message) {
    std::cout << message << std::endl;
    std::exit(1);
}
