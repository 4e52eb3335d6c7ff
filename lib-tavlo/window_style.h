#pragma once
#include <chrono>
#include <functional>
#include <string>

#include <opencv2/core/types.hpp>

namespace tavlo {

// Makes this process's toolkit window called `name` frameless and always on top where the
// toolkit's own properties cannot (Qt ignores the topmost property and keeps the frame once the
// window is moved out of full screen). The window is styled once it is mapped: `pump` lets the
// toolkit run meanwhile, for at most `limit`. Returns false when no mapped window of this
// process with that name turned up in time.
bool MakeFramelessTopmost(const std::string& name, const std::function<void()>& pump,
                          std::chrono::milliseconds limit = std::chrono::seconds(5));

// Size of the whole desktop (every display), or empty when it cannot be found out.
cv::Size VirtualScreenSize();

// Whether the toolkit window called `name` is gone (closed by the user or the system).
bool WindowClosed(const std::string& name);

// Moves and resizes the toolkit window called `name` so that its client area covers `rect`
// (screen pixels). Call it on the thread that owns the window.
void PlaceWindow(const std::string& name, cv::Rect rect);

}  // namespace tavlo
