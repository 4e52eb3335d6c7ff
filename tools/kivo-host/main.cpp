// Reference host for kivo.dll: loads the library with LoadLibrary/GetProcAddress, as an
// assistive-technology host does, and drives every export from a command script (a file named
// on the command line, or standard input; script_runner.h, host_commands.h). Before a screenshot
// a script waits for the states the picture is to show (picture_checks.h); after it the host
// prints one line saying whether each of them holds on the picture.
// With --soak SECONDS it runs the script file again and again for that long (see soak.h).
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/kivo-host/host_commands.h"
#include "tools/kivo-host/library_console.h"
#include "tools/kivo-host/script_runner.h"
#include "tools/kivo-host/soak.h"

namespace {

// kivo-host [--soak SECONDS] [SCRIPT]; without a script the commands come from standard input.
struct Options {
    double soakSeconds = 0;  // 0: run the script once
    const char* script = nullptr;
};

// False, with the usage printed, when --soak lacks its seconds or its script.
bool readOptions(int argc, char** argv, Options& options) {
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--soak") {
        try {
            options.soakSeconds = argc > 3 ? std::stod(argv[2]) : 0;
        } catch (const std::exception&) {
        }
        if (!(options.soakSeconds > 0)) {
            std::fprintf(stderr, "usage: kivo-host --soak SECONDS SCRIPT\n");
            return false;
        }
        first = 3;
    }
    if (argc > first) options.script = argv[first];
    return true;
}

// Runs the script once, or again and again for the soak's seconds; returns the process's exit
// status.
int runScript(std::istream& lines, HMODULE library, double soakSeconds) {
    HostCommands commands(library, soakSeconds > 0);
    int errors = 0;
    if (soakSeconds > 0) {
        std::ostringstream text;
        text << lines.rdbuf();
        errors = soak::Run(soakSeconds, text.str(),
                           [&](std::istream& round) { return script::Run(round, commands.Table()); });
    } else {
        errors = script::Run(lines, commands.Table());
    }
    if (commands.ChecksFailed() > 0) return 3;
    return errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!readOptions(argc, argv, options)) return 2;
    // Soak figures stay on standard output alone; the library's log file keeps its messages.
    if (options.soakSeconds > 0) {
        soak::SilenceLibraryConsole();
    } else {
        LibraryConsole::Get();  // before the library's console sink takes standard output
    }

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HMODULE library = LoadLibraryW(L"kivo.dll");
    if (library == nullptr) {
        std::fprintf(stderr, "kivo-host: cannot load kivo.dll (error %lu)\n", GetLastError());
        return 2;
    }
    std::ifstream file;
    if (options.script != nullptr) {
        file.open(options.script);
        if (!file) {
            std::fprintf(stderr, "kivo-host: cannot open script %s\n", options.script);
            return 2;
        }
    }
    const int status = runScript(options.script != nullptr ? static_cast<std::istream&>(file) : std::cin, library,
                                 options.soakSeconds);
    CoUninitialize();
    return status;
}
