/*
 * Builds the JSON settings the tests apply, mostly as formatted text. The window entries are
 * written first, one per host window, and then set into a common document that ends with the
 * crosshair and highlighters switched off. Where a test needs to change single values, the text is
 * parsed into a JSON object instead.
 */
#include "settings_documents.h"

#include <fmt/format.h>

namespace {

// The document around the entries of "kivo.windows" (JSON text, separated by commas).
std::string Document(const std::string& engine, bool showSystemCursor, const std::string& windows) {
    // Doubled braces come out as single ones. The bool prints as true or false, which JSON accepts
    // unquoted; the engine name is not escaped, so it must hold no quotes or backslashes.
    return fmt::format(R"({{
  "kivo": {{
    "engine": "{}",
    "include-in-capture": false,
    "show-system-cursor": {},
    "smooth-magnification": false,
    "lerping-speed": 50,
    "bitmap-smoothing": false,
    "quality-mode": false,
    "tracking": {{
      "track-to-mouse": true,
      "alignment": "center",
      "mouse-timeout": 0,
      "boundaries": {{"focus": 0.5, "foreground": 0.5, "navigator": 0.5, "caret": 0.5,
                     "browsemode": 0.5, "review": 0.5, "mouse": 0.5}}
    }},
    "windows": [{}],
    {}
  }}
}})",
                       engine, showSystemCursor, windows, DisabledOverlaySettings());
}

}  // namespace

// All entries share the same area and differ only in monitor index: two windows get 0 and 1. With
// zero windows the array is empty and the document still parses.
std::string Settings(const std::string& mode, int windows, const std::string& engine) {
    std::string entries;
    for (int i = 0; i < windows; ++i) {
        if (i) entries += ",";
        entries += fmt::format(R"({{
      "mode": "{}",
      "area": {{"left": 0.0, "top": 0.0, "right": 0.5, "bottom": 0.5}},
      "color-scheme": "default", "custom-color-scheme": [], "brightness": 100,
      "magnification-windows": [
        {{"area": {{"left": 0.0, "top": 0.0, "right": 1.0, "bottom": 1.0}},
          "panning-area-monitor-index": {}, "magnification-level": 2.0}}
      ]
    }})",
                               mode, i);
    }
    return Document(engine, true, entries);
}

std::string SettingsDocument(const std::vector<WindowEntry>& windows, bool showSystemCursor,
                             const std::string& engine) {
    std::string entries;
    for (const auto& w : windows) {
        // No entry is ever empty text, so this holds only before the first one and no comma leads
        // the list.
        if (!entries.empty()) entries += ",";
        entries += fmt::format(R"({{
      "mode": "{}",
      "area": {{"left": {}, "top": {}, "right": {}, "bottom": {}}},
      "color-scheme": "default", "custom-color-scheme": [], "brightness": 100,
      "magnification-windows": [
        {{"area": {{"left": {}, "top": {}, "right": 1.0, "bottom": 1.0}},
          "panning-area-monitor-index": {}, "magnification-level": {}}}
      ]
    }})",
                               w.mode, w.left, w.top, w.right, w.bottom, w.childLeft, w.childTop, w.monitorIndex,
                               w.level);
    }
    return Document(engine, showSystemCursor, entries);
}

// Returns two members without braces around them or a comma after them, so the text must stand
// inside an object, last or followed by a comma.
std::string DisabledOverlaySettings() {
    const std::string style =
        R"({"enabled": false, "color": [255, 0, 0], "thickness": 5.0, "margin": 10.0, "line-style": "solid"})";
    // JSON has no hexadecimal, so the colour is decimal: 4294902015 is 0xFFFF00FF. The style goes
    // in as an argument, which is why its own braces are not doubled.
    return fmt::format(R"("crosshair": {{"color": 4294902015, "width": 5.0, "center-radius": 10, "min-distance": 10,
                  "enable": false, "enable-center-radius": false}},
    "highlighter-plus": {{"enabled": false, "focus": {0}, "navigator": {0}, "browseMode": {0}, "focusNavigator": {0}}})",
                       style);
}

nlohmann::json Area(double left, double top, double right, double bottom) {
    return nlohmann::json{{"left", left}, {"top", top}, {"right", right}, {"bottom", bottom}};
}

nlohmann::json WholeDisplaySettings(const std::string& mode, double level, const std::string& engine) {
    // Asking for one window guarantees the element at index 0 that is changed below. Its inner
    // area already runs from 0 to 1, so only the outer one needs widening.
    nlohmann::json s = nlohmann::json::parse(Settings(mode, 1, engine));
    auto& host = s["kivo"]["windows"][0];
    host["area"] = Area(0, 0, 1, 1);
    host["magnification-windows"][0]["magnification-level"] = level;
    return s;
}
