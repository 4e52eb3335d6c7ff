#pragma once
// Reading the viewer's settings document into plain values. Each reader raises the JSON
// library's errors (missing key 403, wrong type 302, non-object 304) and returns nothing then.
#include <opencv2/core.hpp>

#include <nlohmann/json.hpp>

namespace tavlo {

// Integer keys take any number: fractions are truncated and values beyond the int range
// saturate; booleans read as 0 or 1.

// The camera to show: "webcam-index" capped at "max-webcam-index". There is no lower bound.
int ReadWebcamIndex(const nlohmann::json& doc);

// The window rectangle under "window": "x", "y", "width", "height".
cv::Rect ReadWindow(const nlohmann::json& window);

}  // namespace tavlo
