#pragma once
// The "Magnifier" window class: a child control that paints its source rectangle of the screen,
// scaled by its transform and recoloured by its colour effect.
#include <windows.h>

namespace magstub {

bool RegisterMagnifierClass(HINSTANCE instance);
bool UnregisterMagnifierClass(HINSTANCE instance);

}  // namespace magstub
