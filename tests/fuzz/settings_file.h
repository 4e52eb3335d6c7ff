#pragma once
// What both fuzz targets share: log calls still format their messages, into nothing, and each
// input becomes the settings file that the real readers open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

namespace fuzz_settings {

inline std::filesystem::path& File() {
    static std::filesystem::path file;
    return file;
}

// A file of this process's own in the temporary directory, removed at exit.
inline void Initialize(const std::string& prefix) {
    auto logger = std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    File() = std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()) + ".json");
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove(File(), ec);
    });
}

inline void Write(const uint8_t* data, std::size_t size) {
    std::ofstream out(File(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace fuzz_settings
