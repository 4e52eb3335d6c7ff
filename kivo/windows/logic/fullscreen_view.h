#pragma once
// The numbers the full-screen magnifier hands to the platform, from plain values: the transform
// offsets that put a source origin at the virtual screen's top-left corner, and the input
// transform that maps the magnified view back onto the screen.
#include <cstdint>

#include "geometry.h"

namespace fullscreen {

// Nearest integer, halves away from zero; values beyond the 32-bit range saturate and a value
// that is not a number gives 0.
int32_t RoundHalfAwayFromZero(float value);

// Offsets for a full-screen transform at `level` whose view starts at `origin` on `screen` (the
// virtual screen): origin - round(screen's top-left corner / level), divisions in single precision.
geometry::Point TransformOffsets(geometry::Point origin, const geometry::Rect& screen, float level);

// Source rectangle of the input transform: `origin` and the screen's `width` x `height` over
// `level`, each rounded; coordinates beyond the 32-bit range saturate.
geometry::Rect InputSource(geometry::Point origin, int32_t width, int32_t height, float level);

// A factor full-screen magnification accepts: from 1 to 4096.
bool IsUsableLevel(float level);

}  // namespace fullscreen
