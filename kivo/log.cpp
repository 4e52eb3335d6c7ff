#include "log.h"

#include <atomic>
#include <iostream>

#include "../common/log_setup.h"
#include "logic/text.h"

namespace logging {
namespace {

std::atomic<bool> setUp{false};

}  // namespace

std::string MakeLogFileName() { return ToNarrow(CreateLogFile("kivo")); }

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
        SetDefaultLogger({ConsoleSink(), FileSink(fileName)});
        spdlog::default_logger()->flush_on(spdlog::level::err);
        LOG_TRACE("Logging Setup complete");
        setUp.store(true);
    } catch (const spdlog::spdlog_ex& e) {
        std::cerr << "Log initialization failed: " << e.what() << std::endl;
    }
}

}  // namespace logging
