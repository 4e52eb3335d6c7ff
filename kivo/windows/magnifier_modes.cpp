#include "magnifier_modes.h"

#include <stdexcept>

#include "../log.h"
#include "logic/geometry.h"
#include "logic/magnifier_settings.h"
#include "win_geometry.h"
#include "window_manager.h"

namespace magnifier_modes {

namespace {

using magnifier_settings::Element;
using magnifier_settings::ReadArea;
using magnifier_settings::ReadInt32;

// The three rectangles a child is added with, and whether it magnifies.
struct Child {
    RECT window;
    RECT source;
    RECT panning;
    bool magnifies = true;
};

// The child's window rectangle: its area inside the host area of monitor `index`, relative to
// the host window.
RECT windowRect(const nlohmann::json& cfg, std::size_t index, const std::vector<MONITORINFOEXW>& monitors,
                const nlohmann::json& child) {
    const auto hostArea = geometry::HostArea(toRect(monitorAt(monitors, static_cast<int64_t>(index))),
                                             ReadArea(cfg.at("area")));
    return toWin(geometry::HostArea(hostArea, ReadArea(child.at("area"))));
}

// A child that shows and pans over the whole monitor its configuration names.
Child wholeMonitorChild(const nlohmann::json& cfg, std::size_t index, const std::vector<MONITORINFOEXW>& monitors,
                        const nlohmann::json& child) {
    const RECT& monitor = monitorAt(monitors, ReadInt32(child.at("panning-area-monitor-index")));
    return Child{windowRect(cfg, index, monitors, child), monitor, monitor};
}

// What a rebuild carries over from the child under monitor `index`'s top-left corner.
MagnificationWindow::Zoom carriedZoom(std::size_t index, WindowManager& windowManager,
                                      const std::vector<MONITORINFOEXW>& monitors) {
    try {
        const RECT& monitor = monitorAt(monitors, static_cast<int64_t>(index));
        const MagnificationWindow& first =
            windowManager.GetMagnificationWindowsByPanningSourceCoordinates(monitor.left, monitor.top).front();
        return first.ZoomToCarry();
    } catch (const std::out_of_range&) {
        return MagnificationWindow::Zoom{};
    }
}

// The old children go whether or not one of them lay under the corner: a layout never keeps
// children of the one before.
void removeChildren(std::size_t index, WindowManager& windowManager) {
    if (!windowManager.Host(index).MagnificationWindows().empty()) windowManager.DestroyMagnificationWindows(index);
}

void addChild(std::size_t index, WindowManager& windowManager, const Child& child) {
    windowManager.AddMagnificationWindow(index, child.window, child.source, child.panning, child.magnifies);
}

MagnificationWindow& firstChild(std::size_t index, WindowManager& windowManager) {
    const auto& children = windowManager.Host(index).MagnificationWindows();
    if (children.empty()) throw std::out_of_range("invalid vector subscript");
    return *children.front();
}

// Element access that raises the JSON library's type error before anything changes when the
// configurations are not an array.
const nlohmann::json& configsAsArray(const nlohmann::json& configs) {
    if (!configs.is_array()) (void)configs[0];
    return configs;
}

// Whether there are at least `minimum` configurations; when not, says so (nothing changes).
bool enoughConfigs(const nlohmann::json& configs, std::size_t minimum, std::size_t index) {
    const std::size_t count = magnifier_settings::CountOf(configs);
    if (count >= minimum) return true;
    LOG_ERROR("Failed to create magnification windows for split screen mode: Expected at least {} magnification "
              "window configs, got {} at windows.{}",
              minimum, count, index);
    return false;
}

// Runs a layout's build; a missing monitor or child ends it with the children added so far.
// The JSON library's errors are not standard out-of-range errors: they go on to the caller.
template <typename Build>
void build(Build&& body) {
    try {
        body();
    } catch (const std::out_of_range& e) {
        LOG_ERROR("Failed to set magnifier mode: {}", e.what());
    }
}

}  // namespace

void SetPerScreenMagnifier(const nlohmann::json& cfg, std::size_t index, WindowManager& windowManager,
                           const std::vector<MONITORINFOEXW>& monitors) {
    const auto& configs = cfg.at("magnification-windows");
    if (!enoughConfigs(configs, 1, index)) return;
    build([&] {
        // Everything is read first, so a bad value leaves the previous layout in place.
        const Child child = wholeMonitorChild(cfg, index, monitors, Element(configsAsArray(configs), 0));
        const auto carried = carriedZoom(index, windowManager, monitors);
        removeChildren(index, windowManager);
        addChild(index, windowManager, child);
        firstChild(index, windowManager).TakeZoom(carried);
    });
}

void SetSplitScreenMagnifier(const nlohmann::json& cfg, std::size_t index, WindowManager& windowManager,
                             const std::vector<MONITORINFOEXW>& monitors) {
    const auto& configs = cfg.at("magnification-windows");
    if (!enoughConfigs(configs, 2, index)) return;
    build([&] {
        const auto& array = configsAsArray(configs);
        const Child first = wholeMonitorChild(cfg, index, monitors, Element(array, 0));
        Child second = wholeMonitorChild(cfg, index, monitors, Element(array, 1));
        // The second half always shows its monitor unmagnified.
        second.magnifies = false;
        const auto carried = carriedZoom(index, windowManager, monitors);
        removeChildren(index, windowManager);
        addChild(index, windowManager, first);
        addChild(index, windowManager, second);
        firstChild(index, windowManager).TakeZoom(carried);
    });
}

void SetCameraMagnifier(const nlohmann::json& cfg, std::size_t index, WindowManager& windowManager,
                        const std::vector<MONITORINFOEXW>& monitors) {
    const auto& configs = cfg.at("magnification-windows");
    if (!enoughConfigs(configs, 1, index)) return;
    build([&] {
        const auto& config = Element(configsAsArray(configs), 0);
        const RECT& monitor = monitorAt(monitors, ReadInt32(config.at("panning-area-monitor-index")));
        // The host area applied to the monitor the configuration names.
        const auto area = geometry::HostArea(toRect(monitor), ReadArea(cfg.at("area")));
        const RECT source = toWin(geometry::Offset(area, {monitor.left, monitor.top}));
        const Child child{windowRect(cfg, index, monitors, config), source, source};
        removeChildren(index, windowManager);
        addChild(index, windowManager, child);
    });
}

}  // namespace magnifier_modes
