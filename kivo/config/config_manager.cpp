/*
 * Loads a settings file into a JSON document and passes it to the registered callback. The file is
 * read before the lock is taken, so slow storage does not hold up other threads; parsing, storing
 * and the callback run under it. SetCallback therefore waits for a running callback to finish.
 */
#include "config_manager.h"

#include <fstream>
#include <string>

#include "../log.h"
#include "../logic/text.h"

void ConfigManager::SetCallback(Callback newCallback) {
    std::lock_guard lock(documentLock);
    callback = std::move(newCallback);
}

void ConfigManager::CheckForUpdates(const std::filesystem::path& path) {
    try {
        const std::string text = ToGenericNarrow(path);
        if (!std::filesystem::is_regular_file(ToPath(text))) {
            LOG_WARN("Failed to find config file: {}", text);
            return;
        }
        std::string content;
        {
            std::ifstream file(ToPath(text), std::ios::binary | std::ios::ate);
            if (!file) {
                LOG_WARN("Failed to open config file: {}", text);
                return;
            }
            const std::streamoff size = file.tellg();
            if (size < 0) {
                LOG_WARN("Failed to read config file: {}", text);
                return;
            }
            file.seekg(0);
            content.resize(static_cast<std::size_t>(size));
            if (!file.read(content.data(), size)) {
                LOG_WARN("Failed to read config file: {}", text);
                return;
            }
        }

        std::lock_guard lock(documentLock);
        try {
            // A parse error, which an empty file also gives, throws before the assignment, so the
            // previous document stays and is applied again below. Before any successful parse that
            // document is JSON null.
            document = nlohmann::json::parse(content, nullptr, true, false);
        } catch (const nlohmann::json::parse_error& e) {
            LOG_ERROR("Failed to parse config file: {}", e.what());
        }
        ApplyStoredConfig();
    } catch (const std::exception& e) {
        LOG_ERROR("Exception while applying config: {}", e.what());
    }
}

void ConfigManager::ApplyStoredConfig() {
    std::lock_guard lock(documentLock);
    try {
        // Without a callback this becomes a logged error through the catch below.
        if (!callback) throw std::bad_function_call();
        callback(document);
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to apply config: {}", e.what());
    }
}
