// libFuzzer target: the bytes are the library's settings file. The settings store reads and
// parses it from disk and hands the document to a callback that runs every reader needing no
// window, then feeds the values read into the panning and full-screen arithmetic the engines
// do with them. The store catches what the library's update catches; anything else, and any
// sanitizer report, ends the run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "kivo/config/config_manager.h"
#include "kivo/windows/logic/geometry.h"
#include "kivo_readers.h"
#include "settings_file.h"

namespace {

namespace ms = magnifier_settings;
using nlohmann::json;

// A magnifier's numbers through the engines' arithmetic, with a monitor of the area's own size.
void computeWith(const ms::Globals& globals, const geometry::Area& hostArea, const geometry::Area& area, float level,
                 int32_t monitorIndex) {
    const geometry::Rect monitor{0, 0, 1920 + monitorIndex % 7, 1080};
    const auto host = geometry::HostArea(monitor, hostArea);
    const auto view = geometry::HostArea(host, area);
    following::Follower follower(view, view, host);
    follower.SetSettings(globals);
    for (const char* source : {"focus", "mouse", "caret"}) {
        if (const auto glide = follower.OnTrackingRectangle(view, source, 1)) {
            follower.SetGlideBoundary(glide->boundary);
            follower.StartGlide();
            follower.GlideStep(glide->target, 1.0f, level);
        }
        follower.Follow(geometry::Centre(host), 2, level);
    }
    panning::ResizedLensSize(view, level, host);
    geometry::ResizingLensRect(monitor, view, level);
    if (fullscreen::IsUsableLevel(level)) {
        fullscreen::TransformOffsets({view.left, view.top}, monitor, level);
        fullscreen::InputSource({view.left, view.top}, monitor.right, monitor.bottom, level);
    }
    const int64_t duration = panning::GlideDuration(globals.lerpingSpeed);
    const float t = panning::GlideProgress(duration / 2, duration);
    panning::GlidePoint({view.left, view.top}, {view.right, view.bottom}, t);
    panning::GlideLevel(level, 1.0f, level, t);
    following::MouseHasPriority(duration, 1, globals.mouseTimeout);
}

// Runs the readers as the library does, then the arithmetic for each magnifier that reads.
void apply(const json& doc) {
    kivo_readers::readAsTheLibraryDoes(doc);
    const auto& kivo = doc.at("kivo");
    const auto globals = ms::ReadGlobals(kivo);
    const auto& windows = kivo.at("windows");
    for (std::size_t i = 0; i < ms::CountOf(windows); ++i) {
        const auto& window = ms::Element(windows, i);
        const auto hostArea = ms::ReadArea(window.at("area"));
        const auto& magnifiers = window.at("magnification-windows");
        for (std::size_t j = 0; j < ms::CountOf(magnifiers); ++j) {
            const auto& magnifier = ms::Element(magnifiers, j);
            computeWith(globals, hostArea, ms::ReadArea(magnifier.at("area")),
                        ms::ReadFloat(magnifier.at("magnification-level")),
                        ms::ReadInt32(magnifier.at("panning-area-monitor-index")));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_settings::Initialize("kivo-fuzz-");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_settings::Write(data, size);
    ConfigManager store;
    store.SetCallback(apply);
    store.CheckForUpdates(fuzz_settings::File());
    return 0;
}
