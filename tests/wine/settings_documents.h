#pragma once
// Settings documents for the library's tests: every key of "kivo", with the host windows, the
// engine and the overlay's members chosen by the test.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Settings with every key of the library, for `windows` host windows in `mode`: each a quarter
// of the display from its corner, one magnifier over the whole host at factor 2, panning over
// the display of the host's index.
std::string Settings(const std::string& mode, int windows = 1, const std::string& engine = "multiwindow");

// One entry of "kivo.windows".
struct WindowEntry {
    std::string mode = "none";
    float left = 0.0f, top = 0.0f, right = 0.25f, bottom = 0.25f;
    // Area of the first magnifier window, inside the host area.
    float childLeft = 0.0f, childTop = 0.0f;
    int monitorIndex = 0;
    float level = 2.0f;
};
std::string SettingsDocument(const std::vector<WindowEntry>& windows, bool showSystemCursor = true,
                             const std::string& engine = "multiwindow");

// The "crosshair" and "highlighter-plus" members of "kivo", with every key, both switched off.
std::string DisabledOverlaySettings();

// An "area" object.
nlohmann::json Area(double left, double top, double right, double bottom);

// Settings(mode, 1, engine) with its host window over the whole display and its magnifier at
// `level`.
nlohmann::json WholeDisplaySettings(const std::string& mode, double level, const std::string& engine = "multiwindow");
