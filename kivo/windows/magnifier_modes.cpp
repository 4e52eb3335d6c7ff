#include "magnifier_modes.h"

#include "window_manager.h"

namespace magnifier_modes {

void SetPerScreenMagnifier(const nlohmann::json&, std::size_t, WindowManager&, const std::vector<MONITORINFOEXW>&) {}
void SetSplitScreenMagnifier(const nlohmann::json&, std::size_t, WindowManager&, const std::vector<MONITORINFOEXW>&) {}
void SetCameraMagnifier(const nlohmann::json&, std::size_t, WindowManager&, const std::vector<MONITORINFOEXW>&) {}

}  // namespace magnifier_modes
