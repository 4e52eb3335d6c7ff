// Soak mode of the reference host: runs its script again and again in one process, as a host
// that starts and stops the library many times a day, and prints the process's commit charge,
// handle and thread counts as benchmark figures ("name value unit").
#pragma once

#include <functional>
#include <istream>
#include <string>

namespace soak {

// Runs `script` through `runRound` (one whole script per round, returning its error count) until
// `seconds` have passed; a round that has started finishes. Samples every 10 s and after every
// round. A round that runs far longer than the first one, or a crash, is printed as a figure and
// ends the process. Returns 0, or 1 when a round reported script errors.
int Run(double seconds, const std::string& script, const std::function<int(std::istream&)>& runRound);

// The script line the current round runs (1-based), for the watchdog's report.
void NoteLine(int number);

// Writes the process's own figures to the current standard output while the library's console
// logging (which it would write there too) goes nowhere: call before the library is loaded.
void SilenceLibraryConsole();

}  // namespace soak
