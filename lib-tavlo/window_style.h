#pragma once
#include <string>

namespace tavlo {

// Makes the toolkit window called `name` frameless and always on top where the toolkit's
// own properties cannot (Qt ignores the topmost property and keeps the frame once the
// window is moved out of full screen). Returns false when no such window was found.
bool MakeFramelessTopmost(const std::string& name);

}  // namespace tavlo
