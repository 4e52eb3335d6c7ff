#pragma once
// Log calls with the source location of the call site, through the default logger.
#include <spdlog/spdlog.h>

#include "function_name.h"

#define LOG_AT(level, ...) \
    ::spdlog::default_logger_raw()->log(::spdlog::source_loc{__FILE__, __LINE__, LOG_FUNCTION_NAME}, level, __VA_ARGS__)

#define LOG_TRACE(...) LOG_AT(::spdlog::level::trace, __VA_ARGS__)
#define LOG_INFO(...) LOG_AT(::spdlog::level::info, __VA_ARGS__)
#define LOG_WARN(...) LOG_AT(::spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(...) LOG_AT(::spdlog::level::err, __VA_ARGS__)
