/*
 * Reads the adjustments into a local value that is returned only once every key has passed, so an
 * exception leaves the caller with nothing half-filled. The older keys fail with the JSON
 * library's own errors; the two optional reading keys keep their defaults when absent and raise
 * SettingsValueError when wrong.
 */
#include "logic/transformations.h"

#include "logic/settings.h"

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
    // Only true and false are accepted here; a 0 or 1 raises the type error.
    t.inverse = object.at("inverse").get<bool>();
    t.grayscale = object.at("grayscale").get<bool>();
    t.brightness = object.at("brightness").get<float>();
    t.contrast = object.at("contrast").get<float>();
    if (const auto colors = object.find("reading-colors"); colors != object.end()) {
        // Checking for a string first gives a number or null the same message as an unknown name.
        const auto named = colors->is_string() ? ReadingColorsNamed(colors->get<std::string>()) : std::nullopt;
        if (!named)
            throw SettingsValueError("transformations.reading-colors", *colors,
                                     R"(one of "off", "black-on-white", "white-on-black", "yellow-on-black", )"
                                     R"("black-on-yellow", "yellow-on-blue", "white-on-blue")");
        t.reading_colors = *named;
    }
    // Numbers are held to 0 to 255, so none can collide with kAutoThreshold, which is -1. With 0
    // no pixel is ink.
    if (const auto threshold = object.find("reading-threshold"); threshold != object.end())
        t.reading_threshold = *threshold == "auto" ? kAutoThreshold
                                                   : ReadWholeNumber(*threshold, "transformations.reading-threshold", 0,
                                                                     255, R"("auto" or )");
    return t;
}

}  // namespace tavlo
