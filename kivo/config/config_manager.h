#pragma once
#include <filesystem>
#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

// The library's settings store: reads the settings file the host names, keeps the last
// document that parsed, and hands it whole to one callback.
class ConfigManager {
public:
    using Callback = std::function<void(const nlohmann::json&)>;

    void SetCallback(Callback newCallback);

    // Reads, parses, stores and applies the file. Never throws; every failure is logged.
    void CheckForUpdates(const std::filesystem::path& path);

    // Applies the stored document again (after a display change). Never throws.
    void ApplyStoredConfig();

private:
    Callback callback;
    nlohmann::json document;
    // Serialises replacing `document` against applying it from another thread; recursive
    // because CheckForUpdates applies through ApplyStoredConfig.
    std::recursive_mutex documentLock;
};
