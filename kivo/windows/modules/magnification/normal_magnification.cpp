/*
 * Scales a magnifier control by writing its zoom factor into the control's window transform, and
 * keeps that factor in an atomic shared between threads.
 */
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
    // The transform is a homogeneous matrix, so this corner stays 1 whatever the zoom.
    transform.v[2][2] = 1.0f;
    if (!MagSetWindowTransform(hwnd, &transform)) {
        LOG_INFO("MagSetWindowTransform on {:#x} failed with {}", reinterpret_cast<std::uintptr_t>(hwnd),
                 GetLastError());
        return false;
    }
    return true;
}

void MagnificationModule::Increase(HWND hwnd) {
    const float raised = level.load() + zoomStep;
    level.store(raised);
    applyMagnification(hwnd, raised);
}

void MagnificationModule::Decrease(HWND hwnd) {
    float lowered = level.load() - zoomStep;
    // From 1.2 a step gives 0.7, which is raised to 1.0.
    if (lowered < minimumLevel) lowered = minimumLevel;
    level.store(lowered);
    applyMagnification(hwnd, lowered);
}

bool MagnificationModule::SetLevel(HWND hwnd, float newLevel) {
    // Applied before it is stored, the reverse of Increase and Decrease, which keep the new factor
    // even after a failure.
    if (!applyMagnification(hwnd, newLevel)) return false;
    level.store(newLevel);
    return true;
}
