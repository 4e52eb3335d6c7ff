#pragma once
// Runs a command script: one command per line, its words separated by blanks, "#" starting a
// comment. A bad line is reported on standard error with its number and skipped.
#include <windows.h>

#include <cstddef>
#include <functional>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace script {

// A line whose command or arguments are not understood.
class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Args = std::vector<std::string>;
// Each command's name and what it does with the words after it.
using Commands = std::map<std::string, std::function<void(const Args&)>>;

// The argument as a whole number that fits a LONG, else UsageError.
LONG ToLong(const std::string& text);
// The argument as a number, else UsageError.
float ToFloat(const std::string& text);
// UsageError with "usage: `usage`" unless there are `count` arguments.
void ExpectArgs(const Args& args, std::size_t count, const char* usage);

// Runs every line of `lines`; returns the number of lines that failed.
int Run(std::istream& lines, const Commands& commands);

}  // namespace script
