#pragma once
#include <string>

#include "../common/log_macros.h"

namespace logging {

// Sets up the default logger: coloured console and a new file in the temporary directory.
// Later calls return at once once a set-up has succeeded.
void Setup();

// Full path of a new, empty log file named after the current UTC time.
std::string MakeLogFileName();

}  // namespace logging
