#pragma once
#include <windows.h>

#include <vector>

#include <nlohmann/json.hpp>

class WindowManager;

// Layout builders: each creates the magnifier controls of one host window for its mode.
namespace magnifier_modes {

void SetPerScreenMagnifier(const nlohmann::json& cfg, std::size_t index, WindowManager& windowManager,
                           const std::vector<MONITORINFOEXW>& monitors);
void SetSplitScreenMagnifier(const nlohmann::json& cfg, std::size_t index, WindowManager& windowManager,
                             const std::vector<MONITORINFOEXW>& monitors);
void SetCameraMagnifier(const nlohmann::json& cfg, std::size_t index, WindowManager& windowManager,
                        const std::vector<MONITORINFOEXW>& monitors);

}  // namespace magnifier_modes
