/*
 * Supplies the parts of the default logger, which the caller combines: the path from CreateLogFile
 * can go to FileSink as a string, and SetDefaultLogger joins the finished sinks. Sinks and logger
 * all pass trace, so none filters a record.
 */
#include "log_setup.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>

#include <fmt/chrono.h>
#include <spdlog/sinks/basic_file_sink.h>
#ifdef _WIN32
#include <spdlog/sinks/wincolor_sink.h>
#else
#include <spdlog/sinks/ansicolor_sink.h>
#endif

namespace logging {

std::filesystem::path CreateLogFile(std::string_view program) {
    const auto directory = std::filesystem::temp_directory_path();
    // A program "demo" started at 13:05:09 UTC on 2 March 2024 gets demo_2024-03-02T13-05-09.log;
    // Windows file names cannot hold colons.
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    // fmt formats a time_point in local time; a std::tm is printed as it is.
    const auto path = directory / fmt::format("{}_{:%FT%H-%M-%S}.log", program, utc);
    // Opening creates the file, or empties one from a start in the same second. The stream raises
    // nothing on failure, so the path is returned either way.
    std::ofstream(path).close();
    return path;
}

spdlog::sink_ptr ConsoleSink() {
#ifdef _WIN32
    auto console = std::make_shared<spdlog::sinks::wincolor_stdout_sink_mt>();
#else
    auto console = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
#endif
    console->set_level(spdlog::level::trace);
    console->set_pattern("[%^%l%$] %v");
    return console;
}

spdlog::sink_ptr FileSink(const std::string& fileName) {
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(fileName, true);
    file->set_pattern("[%D %H:%M:%S.%e] [%l] %v *** %s:%#@%!");
    file->set_level(spdlog::level::trace);
    return file;
}

void SetDefaultLogger(const std::vector<spdlog::sink_ptr>& sinks) {
    auto logger = std::make_shared<spdlog::logger>("multi_sink", sinks.begin(), sinks.end());
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::trace);
}

}  // namespace logging
