#include "program.h"

#include <chrono>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "logic/settings.h"
#include "dpi_awareness.h"
#include "log_macros.h"
#include "tavlo.h"

namespace tavlo {

void ConfigCallback::operator()(const nlohmann::json& doc) const {
    // Each step stays applied when a later one fails. The capture size comes first: the camera
    // opened next is asked for it.
    viewer->SetCaptureSize(ReadCaptureSize(doc));
    viewer->SetWebcamIndex(ReadWebcamIndex(doc));
    viewer->SetTransformations(ReadTransformations(doc.at("transformations")));
    viewer->SetWindow(ReadWindow(doc.at("window")));
}

int Run(const CaptureOpener& cameras) {
    DpiAwareness dpiAwareness;
    Viewer viewer("Tavlo", cameras);
    viewer.RegisterDpiAwarenessCallback(dpiAwareness);

    // Relative to the working directory, not to the program's own folder.
    Config config(std::filesystem::path(std::string("../tavlo.json")));
    config.SetCallback(ConfigCallback{&viewer});
    try {
        config.ReadConfig();
    } catch (const nlohmann::json::exception& e) {
        LOG_ERROR("Failed to parse json with {}", e.what());
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to read the config with {}", e.what());
        return 1;
    }

    const auto probeStart = std::chrono::steady_clock::now();
    const int highest = viewer.ProbeCameras();
    LOG_INFO(
        "Probed the cameras in {} ms: highest usable index {}",
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - probeStart).count(),
        highest);
    try {
        config.UpdateConfig([highest](nlohmann::json& doc) { doc["max-webcam-index"] = highest; });
    } catch (const std::exception& e) {
        // The settings are applied; only the probe result goes unrecorded, so the run goes on.
        LOG_ERROR("Failed to write config with {}", e.what());
    }

    try {
        viewer.CaptureWebcam();
    } catch (const std::exception& e) {
        // Leaving through here still stops the watcher, releases the camera and stops the
        // scale watcher, in that order, and the log keeps the reason.
        LOG_ERROR("Capture loop failed with {}", e.what());
        spdlog::default_logger_raw()->flush();
        return 1;
    } catch (...) {
        LOG_ERROR("Capture loop failed with {}", "unknown exception");
        spdlog::default_logger_raw()->flush();
        return 1;
    }
    return 0;
    // Destruction order: the watcher stops before the viewer goes, the scale watcher last.
}

}  // namespace tavlo
