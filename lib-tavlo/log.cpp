/*
 * Builds the default logger from a console sink and, when a log file can be created, a file sink;
 * spdlog errors are printed to stderr instead of reaching the caller.
 */
#include "log.h"

#include <filesystem>
#include <iostream>
#include <vector>

#include "log_macros.h"
#include "log_setup.h"

namespace logging {

std::string MakeLogFileName() { return CreateLogFile("tavlo").string(); }

void Setup() {
    try {
        std::vector<spdlog::sink_ptr> sinks{ConsoleSink()};
        std::string fileName;
        try {
            fileName = MakeLogFileName();
        } catch (const std::filesystem::filesystem_error& e) {
            // Without a temp directory the run goes on with the console alone.
            std::cerr << "Log initialization failed: " << e.what() << std::endl;
        }
        // The name is still empty when creating the file failed above, which leaves only the
        // console sink.
        if (!fileName.empty()) sinks.push_back(FileSink(fileName));
        SetDefaultLogger(sinks);
        LOG_TRACE("Logging Setup complete");
    } catch (const spdlog::spdlog_ex& e) {
        std::cerr << "Log initialization failed: " << e.what() << std::endl;
    }
}

}  // namespace logging
