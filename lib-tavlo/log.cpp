#include "log.h"

#include <fmt/chrono.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#ifdef _WIN32
#include <spdlog/sinks/wincolor_sink.h>
#else
#include <spdlog/sinks/ansicolor_sink.h>
#endif

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "log_macros.h"

namespace logging {

std::string MakeLogFileName() {
    const auto dir = std::filesystem::temp_directory_path();
    // fmt 9 formats a time_point in local time, so format the UTC std::tm instead.
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    const auto path = dir / fmt::format("tavlo_{:%FT%H-%M-%S}.log", utc);
    std::ofstream(path).close();
    return path.string();
}

void Setup() {
    try {
#ifdef _WIN32
        auto console = std::make_shared<spdlog::sinks::wincolor_stdout_sink_mt>();
#else
        auto console = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
#endif
        console->set_level(spdlog::level::trace);
        console->set_pattern("[%^%l%$] %v");

        std::string fileName;
        try {
            fileName = MakeLogFileName();
        } catch (const std::filesystem::filesystem_error& e) {
            // Without a temp directory the run goes on with the console alone.
            std::cerr << "Log initialization failed: " << e.what() << std::endl;
        }

        std::vector<spdlog::sink_ptr> sinks{console};
        if (!fileName.empty()) {
            auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(fileName, true);
            file->set_pattern("[%D %H:%M:%S.%e] [%l] %v *** %s:%#@%!");
            file->set_level(spdlog::level::trace);
            sinks.push_back(file);
        }

        auto logger = std::make_shared<spdlog::logger>("multi_sink", sinks.begin(), sinks.end());
        spdlog::set_default_logger(logger);
        spdlog::set_level(spdlog::level::trace);
        LOG_TRACE("Logging Setup complete");
    } catch (const spdlog::spdlog_ex& e) {
        std::cerr << "Log initialization failed: " << e.what() << std::endl;
    }
}

}  // namespace logging
