#include "config/config.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "log_macros.h"

namespace tavlo {

namespace fs = std::filesystem;

namespace {

// The JSON parser recurses per nesting level and overflows the stack on files like a
// million '[': such a file is refused as a parse error instead.
constexpr int kMaxNesting = 512;

bool limitNesting(int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxNesting)
        throw nlohmann::json::parse_error::create(
            101, 0, fmt::format("nesting deeper than {} levels", kMaxNesting), nullptr);
    return true;
}

}  // namespace

Config::Config(fs::path path_, std::chrono::milliseconds pollPeriod_)
    : path(std::move(path_)), pollPeriod(pollPeriod_), lastWriteTime(fs::file_time_type::clock::now()) {
    if (!running.exchange(true)) watcher = std::thread(&Config::watchConfigFile, this);
}

Config::~Config() {
    {
        std::lock_guard guard(sleepLock);
        running = false;
    }
    wake.notify_all();
    if (watcher.joinable()) watcher.join();
}

void Config::SetCallback(Callback cb) {
    std::lock_guard guard(lock);
    callback = std::move(cb);
}

nlohmann::json Config::Document() const {
    std::lock_guard guard(lock);
    return document;
}

void Config::ReadConfig() {
    std::lock_guard guard(lock);
    readConfigLocked();
}

void Config::readConfigLocked() {
    std::ifstream in(path);
    if (!in.is_open()) {
        LOG_ERROR("Failed to read config with {}", fmt::format("Failed to open config file at {}", path.string()));
    }
    // A stream that did not open parses as empty input and raises parse error 101.
    document = nlohmann::json::parse(in, limitNesting, true, false);
    if (callback) callback(document);
}

std::string Config::Serialise(const nlohmann::json& doc) {
    // Keys come out in byte order (the document keeps its objects sorted), UTF-8 unescaped.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
}

void Config::WriteConfig(const nlohmann::json& doc) {
    std::lock_guard guard(lock);
    writeConfigLocked(doc);
}

void Config::UpdateConfig(const std::function<void(nlohmann::json&)>& change) {
    std::lock_guard guard(lock);
    nlohmann::json doc = document;
    change(doc);
    writeConfigLocked(doc);
}

void Config::writeConfigLocked(const nlohmann::json& doc) {
    // Written beside the file and renamed over it: a write cut short (full disk, crash)
    // leaves the previous file intact instead of an empty or half-written one.
    const std::string text = Serialise(doc);
    fs::path temp = path;
    temp += ".tmp";
    std::ofstream out(temp, std::ios::out | std::ios::trunc);
    if (!out.is_open()) throw std::runtime_error(fmt::format("Failed to open config file at {}", path.string()));
    lastWriteTime = fs::file_time_type::clock::now() + std::chrono::seconds(1);
    out << text;
    out.close();
    std::error_code ec;
    if (!out) {
        fs::remove(temp, ec);
        throw std::runtime_error(fmt::format("Failed to write config file at {}", path.string()));
    }
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw std::runtime_error(fmt::format("Failed to write config file at {}", path.string()));
    }
    document = doc;
}

void Config::sleepOnePoll() {
    std::unique_lock guard(sleepLock);
    wake.wait_for(guard, pollPeriod, [this] { return !running.load(); });
}

void Config::watchConfigFile() {
    while (running) {
        std::error_code ec;
        const auto time = fs::last_write_time(path, ec);
        if (ec) {
            LOG_TRACE("std::filesystem::last_write_time failed with {}",
                      fs::filesystem_error("last_write_time", path, ec).what());
            sleepOnePoll();
            continue;
        }
        {
            std::lock_guard guard(lock);
            if (time > lastWriteTime) {
                LOG_TRACE("Detected file change, reloading..");
                try {
                    readConfigLocked();
                } catch (const nlohmann::json::exception& e) {
                    LOG_ERROR("Failed to parse json with {}", e.what());
                } catch (const std::exception& e) {
                    // E.g. the capture library while opening a camera: report and keep watching.
                    LOG_ERROR("Failed to apply config with {}", e.what());
                } catch (...) {
                    LOG_ERROR("Failed to apply config with {}", "unknown exception");
                }
                lastWriteTime = time;
            }
        }
        sleepOnePoll();
    }
}

}  // namespace tavlo
