#pragma once
// The mouse pointer, as the script moves it and the checks read it.
#include <windows.h>

namespace pointer {

// Moves the pointer so that low-level mouse hooks see the move as well.
void MoveTo(LONG x, LONG y);
POINT Position();

}  // namespace pointer
