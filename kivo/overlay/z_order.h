#pragma once
// The overlay's place in the z-order, for the library's other topmost windows: every overlay
// stays above them, and they raise themselves only when something else has come above.
#include "detail/overlay_window.h"

using detail::overlay::CoveredByOtherThanOverlay;
