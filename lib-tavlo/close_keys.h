#pragma once
#include <memory>

namespace tavlo {

// The toolkit's Windows key loop takes WM_SYSKEYDOWN off the queue without dispatching it, so
// Alt+F4 never becomes a close there. While the returned owner lives, Alt+F4 in a window of the
// calling thread closes that window's top-level window, as Windows does for other programs.
// Other toolkits close on Alt+F4 themselves: nothing to do (null).
std::shared_ptr<void> CloseOnAltF4();

}  // namespace tavlo
