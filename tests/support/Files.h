// Files and captured results of runs of the real binary, for the tests that
// run it.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Exit status and captured standard output and error of one run.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}
