#include "transformations.h"

namespace tavlo {

Transformations ReadTransformations(const nlohmann::json& object) {
    Transformations t;
    const auto& offset = object.at("color_offset");
    t.color_offset[0] = offset.at("v0").get<double>();
    t.color_offset[1] = offset.at("v1").get<double>();
    // "v2" and "v3" are optional; the offset ends at the first one missing.
    if (offset.contains("v2")) {
        t.color_offset[2] = offset.at("v2").get<double>();
        if (offset.contains("v3")) t.color_offset[3] = offset.at("v3").get<double>();
    }
    t.inverse = object.at("inverse").get<bool>();
    t.grayscale = object.at("grayscale").get<bool>();
    t.brightness = object.at("brightness").get<float>();
    t.contrast = object.at("contrast").get<float>();
    return t;
}

}  // namespace tavlo
