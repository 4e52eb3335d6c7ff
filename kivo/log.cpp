#include "log.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fmt/chrono.h>
#include <spdlog/sinks/basic_file_sink.h>
#ifdef _WIN32
#include <spdlog/sinks/wincolor_sink.h>
#else
#include <spdlog/sinks/stdout_color_sinks.h>
#endif

#include "text.h"

namespace logging {
namespace {

std::atomic<bool> setUp{false};

}  // namespace

std::string MakeLogFileName() {
    const auto directory = std::filesystem::temp_directory_path();
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    // fmt formats a time_point in local time; a std::tm is printed as it is.
    const auto path = directory / fmt::format("kivo_{:%FT%H-%M-%S}.log", utc);
    std::ofstream(path).close();
    return ToNarrow(path);
}

void Setup() {
    if (setUp.load()) return;
    std::string fileName;
    try {
        fileName = MakeLogFileName();
    } catch (const std::exception& e) {
        // No temporary directory: the host gets no exception through the C interface; the
        // console logger stays and a later call tries again.
        std::cerr << "Log initialization failed: " << e.what() << std::endl;
        return;
    }
    try {
#ifdef _WIN32
        auto console = std::make_shared<spdlog::sinks::wincolor_stdout_sink_mt>();
#else
        auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
#endif
        console->set_level(spdlog::level::trace);
        console->set_pattern("[%^%l%$] %v");

        auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(fileName, true);
        file->set_pattern("[%D %H:%M:%S.%e] [%l] %v *** %s:%#@%!");
        file->set_level(spdlog::level::trace);

        auto logger = std::make_shared<spdlog::logger>("multi_sink", spdlog::sinks_init_list{console, file});
        spdlog::set_default_logger(logger);
        spdlog::set_level(spdlog::level::trace);
        spdlog::default_logger()->flush_on(spdlog::level::err);
        LOG_TRACE("Logging Setup complete");
        setUp.store(true);
    } catch (const spdlog::spdlog_ex& e) {
        std::cerr << "Log initialization failed: " << e.what() << std::endl;
    }
}

}  // namespace logging
