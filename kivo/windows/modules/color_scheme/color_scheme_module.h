#pragma once
#include <windows.h>
#include <magnification.h>

#include "../../logic/color_schemes.h"

// Applies and reads back the colour effect of one magnifier control. Stateless: every magnifier
// window owns one.
class ColorSchemeModule {
public:
    // MagSetColorEffect; a failure is logged and the control keeps its effect.
    bool SetColorScheme(HWND hwnd, const MAGCOLOREFFECT& effect);
    // The effect the control shows now, read into a zero-filled matrix (all zero after a failure).
    MAGCOLOREFFECT GetColorScheme(HWND hwnd);
    // Sets `matrix` unless the control shows exactly these bits already.
    void Apply(HWND hwnd, const color_scheme::Matrix& matrix);
};

// The same for full-screen magnification (MagGetFullscreenColorEffect, MagSetFullscreenColorEffect),
// on the thread that initialised it.
void ApplyFullscreenColorScheme(const color_scheme::Matrix& matrix);

MAGCOLOREFFECT ToEffect(const color_scheme::Matrix& matrix);
color_scheme::Matrix ToMatrix(const MAGCOLOREFFECT& effect);
