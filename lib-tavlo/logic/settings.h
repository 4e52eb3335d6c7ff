#pragma once
// Reading the viewer's settings document into plain values. Each reader raises the JSON
// library's errors (missing key 403, wrong type 302, non-object 304) and returns nothing then.
#include <string>

#include <opencv2/core.hpp>

#include <nlohmann/json.hpp>

#include "logic/capture_size.h"

namespace tavlo {

// Integer keys take any number: fractions are truncated and values beyond the int range
// saturate; booleans read as 0 or 1.

// The camera to show: "webcam-index" capped at "max-webcam-index". There is no lower bound.
int ReadWebcamIndex(const nlohmann::json& doc);

// The window rectangle under "window": "x", "y", "width", "height".
cv::Rect ReadWindow(const nlohmann::json& window);

// "capture-size": "default" (also when absent), "best", or {"width": W, "height": H} with whole
// numbers from 1 to 65535.
CaptureSize ReadCaptureSize(const nlohmann::json& doc);

// The keys added after the first version are read strictly: a value of the wrong type or one
// the viewer does not know fails the read, as the JSON library's own errors do, with a message
// that names the key's path.
class SettingsValueError : public nlohmann::json::exception {
public:
    SettingsValueError(const std::string& path, const nlohmann::json& value, const std::string& expected);
};

// A whole JSON number from `low` to `high` (12.0 counts as whole; true does not). `otherwise`
// begins the error's list of what the key takes, for keys that also take a word.
int ReadWholeNumber(const nlohmann::json& value, const std::string& path, int low, int high,
                    const std::string& otherwise = "");

}  // namespace tavlo
