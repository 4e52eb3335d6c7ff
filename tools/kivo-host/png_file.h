#pragma once
// Pictures written to PNG files through the Windows Imaging Component (COM must be initialised
// on the calling thread).
#include <string>

#include "tools/kivo-host/states.h"

namespace png {

// Writes `picture` (its alpha ignored) to `path`; false when it is empty or a step failed.
bool Save(const states::Pixels& picture, const std::wstring& path);

}  // namespace png
