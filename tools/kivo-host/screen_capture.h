#pragma once
// The virtual screen as a picture, for the `screenshot` command.
//
// Wine has no desktop composition: there, what a layered window draws with per-pixel alpha (the
// library's overlay) never reaches the screen as Windows shows it, and its cleared pixels hide
// everything below as black. The capture then composes this process's visible top-level windows
// itself, bottom to top from their own surfaces (Wine keeps one per window): layered windows
// with their constant alpha, the overlay with its premultiplied per-pixel alpha.
#include "tools/kivo-host/states.h"

namespace screen {

// Empty when the screen could not be read.
states::Pixels Capture();

}  // namespace screen
