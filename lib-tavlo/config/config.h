#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace tavlo {

// Owns the settings file: reads it, writes it, and reloads it whenever another program
// changes it. One mutex covers the document, the callback, the last handled time stamp and
// text, and every read and write, so a reload never interleaves with the owner's start-up
// read/write.
class Config {
public:
    using Callback = std::function<void(const nlohmann::json&)>;

    explicit Config(std::filesystem::path path, std::chrono::milliseconds pollPeriod = std::chrono::seconds(1));
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Set before the first reload can call it: reloads take the same lock.
    void SetCallback(Callback cb);

    // Parses the file, replaces the document and hands it to the callback on this thread.
    // Raises the JSON library's errors and the callback's.
    void ReadConfig();

    // Makes the file hold exactly `doc`; the watcher does not take this write for a change.
    void WriteConfig(const nlohmann::json& doc);

    // Reads the file again, applies it if it changed since the last read, then changes that
    // document and writes it, with no reload in between. Raises the JSON library's errors when
    // the file cannot be read, and std::runtime_error when it cannot be written.
    void UpdateConfig(const std::function<void(nlohmann::json&)>& change);

    nlohmann::json Document() const;

    // Polls of the file the watcher has finished, so a caller can wait for some to pass.
    unsigned Polls() const { return polls.load(); }

    // The exact text WriteConfig puts in the file.
    static std::string Serialise(const nlohmann::json& doc);

private:
    // The file's bytes; nothing when it is no regular file or cannot be opened.
    std::optional<std::string> readTextLocked() const;
    nlohmann::json parseLocked(const std::optional<std::string>& text) const;
    nlohmann::json parseFileLocked() const;
    void readConfigLocked();
    // A reload by the watcher of the text just read: errors are logged, the settings applied
    // so far stay.
    void reloadLocked(const std::optional<std::string>& text);
    void applyLocked();
    void writeConfigLocked(const nlohmann::json& doc);
    void watchConfigFile();
    void sleepOnePoll();

    const std::filesystem::path path;
    const std::chrono::milliseconds pollPeriod;
    nlohmann::json document;
    Callback callback;
    std::atomic<bool> running{false};
    std::atomic<unsigned> polls{0};
    std::filesystem::file_time_type lastWriteTime;
    // The version last read or written (without carriage returns), for saves whose time stamp
    // did not move past lastWriteTime; none before the first read, so the file the program is
    // about to read at start-up is not taken for a new save.
    std::optional<std::string> lastText;
    mutable std::mutex lock;
    std::mutex sleepLock;
    std::condition_variable wake;
    std::thread watcher;
};

}  // namespace tavlo
