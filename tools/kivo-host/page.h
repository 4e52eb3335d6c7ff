#pragma once
// A window of sample text and colours to magnify. Under Wine the test environment's magnifier
// can only compose windows of its own process, so the demo brings its own page.
#include <windows.h>

namespace page {

// Opens the page at the screen rectangle x, y, w, h without activating it. One page per process:
// a script run again (soak) moves the page it opened before.
void Open(LONG x, LONG y, LONG w, LONG h);

}  // namespace page
