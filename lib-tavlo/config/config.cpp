#include "config/config.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "config/file_replace.h"
#include "log_macros.h"

namespace tavlo {

namespace fs = std::filesystem;

namespace {

// The JSON parser recurses per nesting level and overflows the stack on files like a
// million '[': such a file is refused as a parse error instead.
constexpr int kMaxNesting = 512;

// How long after its time stamp a file may still have been saved again without the stamp
// moving: the stamp is truncated to its resolution (whole seconds where the C runtime's stat
// reports them, as mingw's does; two seconds on FAT), and the poll comes later still.
constexpr auto kCoarseStamp = std::chrono::seconds(3);

// Line breaks as the text is compared: the file is written in text mode on Windows.
std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

bool limitNesting(int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxNesting)
        throw nlohmann::json::parse_error::create(101, 0, fmt::format("nesting deeper than {} levels", kMaxNesting),
                                                  nullptr);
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

std::optional<std::string> Config::readTextLocked() const {
    // Only a regular file (or a link to one) is read: a directory or a link loop is
    // reported like a missing file.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    return ReadFileContents(path);
}

nlohmann::json Config::parseLocked(const std::optional<std::string>& text) const {
    if (!text) {
        LOG_ERROR("Failed to read config with {}", fmt::format("Failed to open config file at {}", path.string()));
        // A stream that did not open parses as empty input and raises parse error 101.
        std::ifstream none;
        return nlohmann::json::parse(none, limitNesting, true, false);
    }
    return nlohmann::json::parse(*text, limitNesting, true, false);
}

nlohmann::json Config::parseFileLocked() const { return parseLocked(readTextLocked()); }

void Config::readConfigLocked() {
    const auto text = readTextLocked();
    lastText = text ? WithoutCarriageReturns(*text) : std::string();
    document = parseLocked(text);
    if (callback) callback(document);
}

void Config::applyLocked() {
    if (!callback) return;
    try {
        callback(document);
    } catch (const nlohmann::json::exception& e) {
        LOG_ERROR("Failed to parse json with {}", e.what());
    } catch (const std::exception& e) {
        // E.g. the capture library while opening a camera: report and keep watching.
        LOG_ERROR("Failed to apply config with {}", e.what());
    } catch (...) {
        LOG_ERROR("Failed to apply config with {}", "unknown exception");
    }
}

void Config::reloadLocked(const std::optional<std::string>& text) {
    lastText = text ? WithoutCarriageReturns(*text) : std::string();
    try {
        document = parseLocked(text);
    } catch (const nlohmann::json::exception& e) {
        LOG_ERROR("Failed to parse json with {}", e.what());
        return;
    }
    applyLocked();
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
    // Read again right before writing: an edit saved since the last read is kept, and
    // applied as a reload would (after this write the watcher no longer sees it as new).
    nlohmann::json current = parseFileLocked();
    if (current != document) {
        LOG_TRACE("Detected file change, reloading..");
        document = std::move(current);
        applyLocked();
    }
    nlohmann::json doc = document;
    change(doc);
    writeConfigLocked(doc);
}

void Config::writeConfigLocked(const nlohmann::json& doc) {
    const std::string text = Serialise(doc);
    ReplaceFileContents(path, text);
    lastText = WithoutCarriageReturns(text);
    // Only a write that happened moves the mark past which a time stamp counts as a change.
    lastWriteTime = fs::file_time_type::clock::now() + std::chrono::seconds(1);
    document = doc;
}

void Config::sleepOnePoll() {
    polls.fetch_add(1);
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
                reloadLocked(readTextLocked());
                lastWriteTime = time;
            } else if (fs::file_time_type::clock::now() - time < kCoarseStamp) {
                // A save soon after the last one may carry the same time stamp: while the stamp
                // is that recent, the text tells whether the file is still the version handled.
                const auto text = readTextLocked();
                if (text && lastText && WithoutCarriageReturns(*text) != *lastText) {
                    LOG_TRACE("Detected file change, reloading..");
                    reloadLocked(text);
                }
            }
        }
        sleepOnePoll();
    }
}

}  // namespace tavlo
