#pragma once
#include <functional>
#include <string>

namespace tavlo {

// Qt's window zooms its own view on the mouse wheel as well as reporting it, which zooms the
// picture twice and scales the pointer positions of later drags. This gives the vertical wheel
// over the window called `name` to `onWheel` alone (120 per notch); neither the toolkit's view
// nor its mouse callback sees it. An empty `onWheel` ends that. Other toolkits: nothing to do.
// Called on the window's thread.
void RouteWheel(const std::string& name, std::function<void(int delta)> onWheel);

}  // namespace tavlo
