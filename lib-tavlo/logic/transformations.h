#pragma once
#include <opencv2/core.hpp>

#include <nlohmann/json.hpp>

#include "logic/reading_colors.h"

namespace tavlo {

// Image adjustments from the settings' "transformations" object.
struct Transformations {
    cv::Scalar color_offset{0, 0, 0, 0};
    bool inverse = false;
    bool grayscale = false;
    float brightness = 0;
    float contrast = 0;
    // The last step, after all the others; "reading-colors" and "reading-threshold", both
    // optional.
    ReadingColors reading_colors = ReadingColors::Off;
    int reading_threshold = kAutoThreshold;
};

// Reads the object under "transformations"; raises the JSON library's errors and then
// returns nothing, so the caller stores all the adjustments or none.
Transformations ReadTransformations(const nlohmann::json& object);

// The window picture has one channel: grey mode without reading colours.
inline bool ShowsGrey(const Transformations& t) { return t.grayscale && t.reading_colors == ReadingColors::Off; }

}  // namespace tavlo
