#pragma once
// The log set-up both programs share: a new file per run named after the program and the start
// time, a colour console sink and a file sink, joined in the default logger "multi_sink". Each
// program decides which sinks it runs with and what a failure leaves.
#include <filesystem>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace logging {

// A new, empty file "<program>_<UTC time>.log" in the temporary directory. Raises
// std::filesystem::filesystem_error when there is no temporary directory.
std::filesystem::path CreateLogFile(std::string_view program);

// Colour console, every level, "[level] message".
spdlog::sink_ptr ConsoleSink();

// The file `fileName`, truncated, every level, each record with its time, level, source file,
// line and function.
spdlog::sink_ptr FileSink(const std::string& fileName);

// Makes "multi_sink" over `sinks` the default logger, at level trace.
void SetDefaultLogger(const std::vector<spdlog::sink_ptr>& sinks);

}  // namespace logging
