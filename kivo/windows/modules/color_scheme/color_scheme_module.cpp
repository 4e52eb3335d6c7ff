#include "color_scheme_module.h"

#include <cstdint>
#include <cstring>

#include "../../../log.h"
#include "../../magnification_api.h"

// Both conversions below copy sizeof(effect) bytes, so a smaller matrix would be overrun and a
// larger one left partly unset.
static_assert(sizeof(MAGCOLOREFFECT) == sizeof(color_scheme::Matrix), "a colour effect is 25 floats");

MAGCOLOREFFECT ToEffect(const color_scheme::Matrix& matrix) {
    MAGCOLOREFFECT effect;
    std::memcpy(&effect, matrix.data(), sizeof(effect));
    return effect;
}

color_scheme::Matrix ToMatrix(const MAGCOLOREFFECT& effect) {
    color_scheme::Matrix matrix;
    std::memcpy(matrix.data(), &effect, sizeof(effect));
    return matrix;
}

bool ColorSchemeModule::SetColorScheme(HWND hwnd, const MAGCOLOREFFECT& effect) {
    // MagSetColorEffect takes a non-const pointer, which the caller's const effect cannot supply.
    MAGCOLOREFFECT copy = effect;
    if (!MagSetColorEffect(hwnd, &copy)) {
        LOG_INFO("MagSetColorEffect on {:#x} failed with {}", reinterpret_cast<std::uintptr_t>(hwnd), GetLastError());
        return false;
    }
    return true;
}

MAGCOLOREFFECT ColorSchemeModule::GetColorScheme(HWND hwnd) {
    MAGCOLOREFFECT effect{};
    if (!MagGetColorEffect(hwnd, &effect)) {
        LOG_INFO("MagGetColorEffect on {:#x} failed with {}", reinterpret_cast<std::uintptr_t>(hwnd), GetLastError());
        effect = MAGCOLOREFFECT{};
    }
    return effect;
}

void ColorSchemeModule::Apply(HWND hwnd, const color_scheme::Matrix& matrix) {
    // A failed read compares as all zeroes, so a matrix such as the identity is still set.
    if (color_scheme::SameBits(ToMatrix(GetColorScheme(hwnd)), matrix)) return;
    // Nothing is cached: after a refused set, the next Apply reads the control again and retries.
    SetColorScheme(hwnd, ToEffect(matrix));
}

void ApplyFullscreenColorScheme(const color_scheme::Matrix& matrix) {
    MAGCOLOREFFECT effect{};
    if (!MagGetFullscreenColorEffect(&effect)) {
        LOG_INFO("MagGetFullscreenColorEffect failed with {}", GetLastError());
        effect = MAGCOLOREFFECT{};
    }
    if (color_scheme::SameBits(ToMatrix(effect), matrix)) return;
    effect = ToEffect(matrix);
    if (!MagSetFullscreenColorEffect(&effect)) LOG_INFO("MagSetFullscreenColorEffect failed with {}", GetLastError());
}
