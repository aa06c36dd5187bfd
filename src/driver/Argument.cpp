#include "driver/Argument.h"

#include <sstream>

#include "tree/Globals.h"

std::map<std::string, Argument> Argument::args;

void Argument::store(const std::string& name, const std::string& value) {
    if (args.count(name) != 0) fatalError("more than one argument " + name);
    args.emplace(name, Argument(name, value));
}

void Argument::add(int argc, char** argv) {
    std::string pending;  // an option still waiting for its value
    for (int i = 1; i < argc; ++i) {
        const std::string token = argv[i];
        if (!token.empty() && token[0] == '-') {
            if (!pending.empty()) store(pending, "");
            const std::string::size_type eq = token.find('=');
            if (eq != std::string::npos) {
                store(token.substr(0, eq), token.substr(eq + 1));
                pending.clear();
            } else {
                pending = token;
            }
        } else {
            store(pending, token);
            pending.clear();
        }
    }
    if (!pending.empty()) store(pending, "");
}

Argument* Argument::find(const std::string& name) {
    auto it = args.find(name);
    if (it == args.end()) return nullptr;
    it->second.used = true;
    return &it->second;
}

template <typename T>
void Argument::convert(T& target) const {
    std::istringstream in(value);
    T number{};
    if (!(in >> number)) fatalError("invalid value of argument " + name + " " + value);
    target = number;
}

template <>
void Argument::convert<std::string>(std::string& target) const {
    target = value;
}

template void Argument::convert<int>(int&) const;
template void Argument::convert<unsigned int>(unsigned int&) const;
