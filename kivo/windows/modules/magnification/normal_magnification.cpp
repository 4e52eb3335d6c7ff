#include "normal_magnification.h"

#include "../../../log.h"
#include "../../magnification_api.h"

namespace {
constexpr float zoomStep = 0.5f;
constexpr float minimumLevel = 1.0f;
}  // namespace

bool MagnificationModule::applyMagnification(HWND hwnd, float value) {
    MAGTRANSFORM transform{};
    transform.v[0][0] = value;
    transform.v[1][1] = value;
    transform.v[2][2] = 1.0f;
    if (!MagSetWindowTransform(hwnd, &transform)) {
        LOG_INFO("MagSetWindowTransform on {:#x} failed with {}", reinterpret_cast<std::uintptr_t>(hwnd),
                 GetLastError());
        return false;
    }
    return true;
}

void MagnificationModule::Increase(HWND hwnd) {
    level += zoomStep;
    applyMagnification(hwnd, level);
}

void MagnificationModule::Decrease(HWND hwnd) {
    level -= zoomStep;
    if (level < minimumLevel) level = minimumLevel;
    applyMagnification(hwnd, level);
}

void MagnificationModule::SetLevel(HWND hwnd, float newLevel) {
    if (applyMagnification(hwnd, newLevel)) level = newLevel;
}
