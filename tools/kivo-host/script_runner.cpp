/*
 * Reads a script line by line, splits each into a name and words, and calls the handler found
 * under that name. Handlers signal trouble by throwing: a std::exception, such as the UsageError
 * of the argument helpers, ends that line alone and is counted.
 */
#include "tools/kivo-host/script_runner.h"

#include <climits>
#include <cstdio>
#include <sstream>

#include "tools/kivo-host/soak.h"

namespace script {

LONG ToLong(const std::string& text) {
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        // stoll stops at the first character it cannot use, so "12px" is caught by comparing
        // lengths. The empty UsageError lands in the catch below, which supplies the message.
        if (used != text.size() || value < LONG_MIN || value > LONG_MAX) throw UsageError("");
        return static_cast<LONG>(value);
    } catch (const std::exception&) {
        throw UsageError("not a 32-bit integer: " + text);
    }
}

float ToFloat(const std::string& text) {
    try {
        std::size_t used = 0;
        const float value = std::stof(text, &used);
        if (used != text.size()) throw UsageError("");
        return value;
    } catch (const std::exception&) {
        throw UsageError("not a number: " + text);
    }
}

void ExpectArgs(const Args& args, std::size_t count, const char* usage) {
    if (args.size() != count) throw UsageError(std::string("usage: ") + usage);
}

int Run(std::istream& lines, const Commands& commands) {
    int errors = 0;
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // A "#" inside a word cuts the line there too.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string name;
        if (!(words >> name)) continue;
        Args args;
        for (std::string word; words >> word;) args.push_back(word);
        const auto command = commands.find(name);
        // Noted before the command runs, so that a soak round that hangs can be reported with the
        // line it is stuck on.
        soak::NoteLine(number);
        try {
            if (command == commands.end()) throw UsageError("unknown command: " + name + " (try help)");
            command->second(args);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "line %d: %s\n", number, e.what());
            ++errors;
        }
        // Whoever reads the output through a pipe gets each command's lines before the next
        // command starts.
        std::fflush(stdout);
    }
    return errors;
}

}  // namespace script
