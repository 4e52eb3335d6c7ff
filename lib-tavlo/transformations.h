#pragma once
#include <opencv2/core.hpp>

#include <nlohmann/json.hpp>

namespace tavlo {

// Image adjustments from the settings' "transformations" object.
struct Transformations {
    cv::Scalar color_offset{0, 0, 0, 0};
    bool inverse = false;
    bool grayscale = false;
    float brightness = 0;
    float contrast = 0;
};

// Reads the object under "transformations"; raises the JSON library's errors and then
// returns nothing, so the caller stores all five adjustments or none.
Transformations ReadTransformations(const nlohmann::json& object);

}  // namespace tavlo
