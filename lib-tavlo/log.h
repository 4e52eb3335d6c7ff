#pragma once
#include <string>

namespace logging {

// Default logger "multi_sink": colour console plus a new file per run in the temp directory.
void Setup();

// Full path of this run's log file, created empty: tavlo_<UTC start time>.log.
std::string MakeLogFileName();

}  // namespace logging
