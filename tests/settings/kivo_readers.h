#pragma once
// The library's settings readers that need no window, run over a whole document the way the
// library's update runs them. Shared by the settings cases test and the settings fuzzer.
#include <cstddef>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "kivo/overlay/logic/overlay_settings.h"
#include "kivo/windows/logic/fullscreen_view.h"
#include "kivo/windows/logic/magnifier_settings.h"
#include "kivo/windows/logic/color_schemes.h"
#include "kivo/windows/logic/panning.h"

namespace kivo_readers {

using nlohmann::json;
namespace ms = magnifier_settings;

inline void requireUsable(bool usable) {
    // The engines log such a level and keep the one they show.
    if (!usable) throw std::invalid_argument("unusable magnification level");
}

// Reads a document with the library's readers that need no window, as each engine reads it:
// the full-screen engine the first entry's scheme and level and the glide and tracking keys;
// the magnifier windows, for each entry that has magnifiers, the areas, the scheme, the level,
// the monitor index and the global keys; the overlay its crosshair and highlighters, whatever
// the engine. Throws what the library's update would raise.
inline void readAsTheLibraryDoes(const json& doc) {
    CrosshairSettings crosshair;
    overlay_settings::ReadCrosshair(doc, crosshair);
    HighlighterSettings highlighter;
    overlay_settings::ReadHighlighter(doc, highlighter);
    const auto& kivo = doc.at("kivo");
    const auto& windows = kivo.at("windows");
    if (kivo.at("engine").get<std::string>() == "fullscreen") {
        const auto& window = ms::Element(windows, 0);
        color_scheme::Read(window);
        const auto& magnifier = ms::Element(window.at("magnification-windows"), 0);
        requireUsable(fullscreen::IsUsableLevel(ms::ReadFloat(magnifier.at("magnification-level"))));
        ms::ReadInt32(kivo.at("lerping-speed"));
        kivo.at("smooth-magnification").get<bool>();
        kivo.at("bitmap-smoothing").get<bool>();
        ms::ReadTracking(kivo.at("tracking"));
        return;
    }
    for (std::size_t i = 0; i < ms::CountOf(windows); ++i) {
        const auto& window = ms::Element(windows, i);
        ms::ReadArea(window.at("area"));
        if (window.at("mode").get<std::string>() == "none") continue;
        const auto& magnifiers = window.at("magnification-windows");
        for (std::size_t j = 0; j < ms::CountOf(magnifiers); ++j) {
            const auto& magnifier = ms::Element(magnifiers, j);
            ms::ReadArea(magnifier.at("area"));
            color_scheme::Read(window);
            requireUsable(panning::IsUsableLevel(ms::ReadFloat(magnifier.at("magnification-level"))));
            ms::ReadInt32(magnifier.at("panning-area-monitor-index"));
            ms::ReadGlobals(kivo);
        }
    }
}

}  // namespace kivo_readers
