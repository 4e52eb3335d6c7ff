#include "settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavlo {

namespace {

// A number as an int, fractions truncated; values beyond the int range saturate instead of
// wrapping or being undefined. Booleans and the other types go to the JSON library as before.
int readInt(const nlohmann::json& value) {
    constexpr int low = std::numeric_limits<int>::min();
    constexpr int high = std::numeric_limits<int>::max();
    if (value.is_number_unsigned())
        return static_cast<int>(std::min<uint64_t>(value.get<uint64_t>(), static_cast<uint64_t>(high)));
    if (value.is_number_integer()) return static_cast<int>(std::clamp<int64_t>(value.get<int64_t>(), low, high));
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (std::isnan(v)) return 0;
        if (v >= static_cast<double>(high)) return high;
        if (v <= static_cast<double>(low)) return low;
        return static_cast<int>(v);
    }
    return value.get<int>();
}

}  // namespace

int ReadWebcamIndex(const nlohmann::json& doc) {
    const int highest = readInt(doc.at("max-webcam-index"));
    const int requested = readInt(doc.at("webcam-index"));
    return std::min(requested, highest);
}

cv::Rect ReadWindow(const nlohmann::json& window) {
    return {readInt(window.at("x")), readInt(window.at("y")), readInt(window.at("width")),
            readInt(window.at("height"))};
}

}  // namespace tavlo
