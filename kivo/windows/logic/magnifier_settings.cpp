/*
 * Reads JSON settings into plain structures, converting numbers with explicit range checks.
 * ReadGlobals reads its own keys and hands "tracking" to ReadTracking; both rely on ReadFloat,
 * ReadInt32 and `at`, which raises an error for a missing key. Results are built in a local and
 * returned at the end, so an error part-way leaves the caller without a half-filled structure.
 */
#include "magnifier_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace magnifier_settings {

namespace {

// Stricter than the number readers: 0 or 1 in place of a boolean raises a type error.
bool readBool(const nlohmann::json& parent, const char* key) { return parent.at(key).get<bool>(); }

}  // namespace

namespace {

// Booleans count as 0 or 1; the JSON library reads them as integers but not as floats.
double readDouble(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    return value.get<double>();
}

}  // namespace

float ReadFloat(const nlohmann::json& value) {
    const double v = readDouble(value);
    // Checked before narrowing, because casting a double beyond the float range is undefined; 1e39
    // becomes infinity.
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (v < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

int32_t ReadInt32(const nlohmann::json& value) {
    constexpr int64_t low = std::numeric_limits<int32_t>::min();
    constexpr int64_t high = std::numeric_limits<int32_t>::max();
    // Must come before the signed test, which is also true for unsigned numbers: there
    // 18446744073709551615 would be read as -1 instead of saturating at 2147483647.
    if (value.is_number_unsigned()) {
        return static_cast<int32_t>(std::min<uint64_t>(value.get<uint64_t>(), static_cast<uint64_t>(high)));
    }
    if (value.is_number_integer()) return static_cast<int32_t>(std::clamp<int64_t>(value.get<int64_t>(), low, high));
    const double v = readDouble(value);  // floats and booleans; other types raise here
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(high)) return static_cast<int32_t>(high);
    if (v <= static_cast<double>(low)) return static_cast<int32_t>(low);
    return static_cast<int32_t>(v);
}

geometry::Area ReadArea(const nlohmann::json& area) {
    return geometry::Area{ReadFloat(area.at("left")), ReadFloat(area.at("top")), ReadFloat(area.at("right")),
                          ReadFloat(area.at("bottom"))};
}

const nlohmann::json& Element(const nlohmann::json& array, std::size_t index) {
    // Plain [] does not check the index of a const array, so arrays go through `at`; for other
    // types [] is kept because `at` raises a different error.
    return array.is_array() ? array.at(index) : array[index];
}

std::size_t CountOf(const nlohmann::json& value) {
    if (value.is_null()) return 0;
    if (value.is_object() || value.is_array()) return value.size();
    return 1;
}

following::Settings ReadTracking(const nlohmann::json& tracking) {
    using following::TrackingSource;
    following::Settings t;
    t.trackToMouse = readBool(tracking, "track-to-mouse");
    const auto& boundaries = tracking.at("boundaries");
    // The order must match the TrackingSource enumerators, since the position of a name is its
    // index in `boundaries`.
    constexpr const char* names[following::trackingSourceCount] = {"focus",      "foreground", "navigator", "caret",
                                                                   "browsemode", "review",     "mouse"};
    for (std::size_t k = 0; k < following::trackingSourceCount; ++k) {
        t.boundaries[k] = ReadFloat(boundaries.at(names[k]));
    }
    // The one place where -2 becomes the focus boundary.
    const float focus = t.boundaries[static_cast<std::size_t>(TrackingSource::focus)];
    // Runs after all boundaries are read, so the focus value is known. A focus of -2 stays -2,
    // which panning treats like any negative boundary, as proportional.
    for (float& b : t.boundaries) {
        if (b == following::useFocusBoundary) b = focus;
    }
    // The comparison is exact: "Left" centres too, and a value that is not a string raises an
    // error.
    t.alignCentre = tracking.at("alignment").get<std::string>() != "left";
    t.mouseTimeout = ReadInt32(tracking.at("mouse-timeout"));
    return t;
}

Globals ReadGlobals(const nlohmann::json& kivo) {
    Globals g;
    g.lerpingSpeed = ReadInt32(kivo.at("lerping-speed"));
    g.smoothMagnification = readBool(kivo, "smooth-magnification");
    g.bitmapSmoothing = readBool(kivo, "bitmap-smoothing");
    g.qualityMode = readBool(kivo, "quality-mode");
    // Assigns only the base part of `g`, so the fields read above keep their values.
    static_cast<following::Settings&>(g) = ReadTracking(kivo.at("tracking"));
    return g;
}

}  // namespace magnifier_settings
