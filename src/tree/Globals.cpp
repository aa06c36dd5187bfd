#include "tree/Globals.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

const std::string version = "1.48";
const std::string legalChars4Name = "abcdefghijklmnopqrtsuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
bool quiet = false;
volatile std::sig_atomic_t interruptFlag = 0;

namespace {
bool progressOnStandardError = false;
}

std::ostream& progress() { return progressOnStandardError ? std::cerr : std::cout; }

int progressDescriptor() { return progressOnStandardError ? STDERR_FILENO : STDOUT_FILENO; }

void sendProgressToStandardError(bool toStandardError) { progressOnStandardError = toStandardError; }

void fatalError(const std::string& message) {
    std::cout.flush();
    std::cerr << "ERROR: " << message << std::endl;
    std::exit(1);
}

void warning(const std::string& message) { std::cerr << "WARNING: " << message << std::endl; }

void internalCheckFailed(const std::string& message) {
    std::cout.flush();
    std::cerr << message << std::endl;
    std::exit(1);
}
