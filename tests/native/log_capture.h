/*
 * Replaces spdlog's process-wide default logger with one that keeps records in memory, and puts
 * the earlier logger back on destruction. LogCapture does the swap and shares its CaptureSink,
 * which tests query through copies of the records.
 */
#pragma once
// Captures what the default logger receives, with level and function name, for assertions.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

struct CapturedRecord {
    spdlog::level::level_enum level;
    std::string message;
    std::string function;
};

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<CapturedRecord> Records() {
        // The base class holds this same mutex while it calls sink_it_, so the copy is consistent
        // even if another thread logs.
        std::lock_guard lock(mutex_);
        return records;
    }
    bool Contains(spdlog::level::level_enum level, const std::string& text) {
        // Records() locks by itself; holding the mutex here as well would deadlock, since
        // std::mutex is not recursive.
        auto all = Records();
        return std::any_of(all.begin(), all.end(), [&](const CapturedRecord& r) {
            return r.level == level && r.message.find(text) != std::string::npos;
        });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is a view that need not outlive the call, so its text is copied by length.
        records.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size()),
                           msg.source.funcname ? msg.source.funcname : ""});
    }
    void flush_() override {}

private:
    std::vector<CapturedRecord> records;
};

// Installs a capturing default logger for the lifetime of the object.
class LogCapture {
public:
    LogCapture() : sink(std::make_shared<CaptureSink>()), previous(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        // The default level would drop debug and trace records.
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous); }
    std::shared_ptr<CaptureSink> sink;

private:
    std::shared_ptr<spdlog::logger> previous;
};
