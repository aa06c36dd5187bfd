// The command line as a table of options.
//
// Argument::add turns argv into one entry per option name; the driver then
// looks options up with Argument::find, which marks them as used, so that
// every option the driver never asked for can be rejected as unknown.  The
// table knows no option names of its own.
#pragma once

#include <map>
#include <string>
#include <utility>

class Argument {
public:
    std::string name;   // as typed, leading dashes included; empty for a value without option
    std::string value;  // empty when none was given
    bool used = false;  // set by every successful find

    Argument() = default;
    Argument(std::string name, std::string value) : name(std::move(name)), value(std::move(value)) {}

    // All options of the command line, ordered byte-wise by name.
    static std::map<std::string, Argument> args;

    // Fills args from argv[1] .. argv[argc-1].  An option takes the next token
    // as its value when that token does not begin with "-", or the text after
    // the first "=" of its own token.  A name given twice ends the program
    // with "more than one argument " + name.
    static void add(int argc, char** argv);

    // The entry stored under exactly this name, marked as used; null if none.
    static Argument* find(const std::string& name);

    // Converts value into target.  Numbers are read by formatted stream
    // extraction (leading blanks skipped, trailing text ignored); a value that
    // holds no number ends the program with "invalid value of argument ".
    // Defined for int, unsigned int and std::string.
    template <typename T>
    void convert(T& target) const;

private:
    static void store(const std::string& name, const std::string& value);
};

template <>
void Argument::convert<std::string>(std::string& target) const;
extern template void Argument::convert<int>(int&) const;
extern template void Argument::convert<unsigned int>(unsigned int&) const;
