/*
 * Turns settings JSON into plain values with two degrees of strictness. The webcam index and
 * window go through readInt, which bends any number into an int, while the capture size goes
 * through ReadWholeNumber, which refuses whatever is not whole and in range. Refusals become a
 * SettingsValueError naming the key's path, the value found and what was expected.
 */
#include "logic/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace tavlo {

namespace {

// A number as an int, fractions truncated; values beyond the int range saturate instead of
// wrapping or being undefined. Booleans and the other types go to the JSON library as before.
int readInt(const nlohmann::json& value) {
    constexpr int low = std::numeric_limits<int>::min();
    constexpr int high = std::numeric_limits<int>::max();
    // Unsigned has to be tested first: the library counts unsigned values as integers too, and one
    // above the int64 range would turn negative in the next branch.
    if (value.is_number_unsigned())
        return static_cast<int>(std::min<uint64_t>(value.get<uint64_t>(), static_cast<uint64_t>(high)));
    if (value.is_number_integer()) return static_cast<int>(std::clamp<int64_t>(value.get<int64_t>(), low, high));
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (std::isnan(v)) return 0;
        // The limits are compared before the cast, because casting a double outside the int range
        // is undefined.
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

// All four keys are required, but their values are not checked, so a zero or negative size passes
// through.
cv::Rect ReadWindow(const nlohmann::json& window) {
    return {readInt(window.at("x")), readInt(window.at("y")), readInt(window.at("width")),
            readInt(window.at("height"))};
}

namespace {

// Keeps messages short: over 40 bytes, the first 37 and three dots remain.
std::string Shown(const nlohmann::json& value) {
    const std::string text = value.dump();
    return text.size() <= 40 ? text : text.substr(0, 37) + "...";
}

constexpr int kLargestCaptureSide = 65535;

}  // namespace

// Gives messages such as "capture-size.width: 0 is not a whole number from 1 to 65535".
SettingsValueError::SettingsValueError(const std::string& path, const nlohmann::json& value,
                                       const std::string& expected)
    : nlohmann::json::exception(0, fmt::format("{}: {} is not {}", path, Shown(value), expected).c_str()) {}

int ReadWholeNumber(const nlohmann::json& value, const std::string& path, int low, int high,
                    const std::string& otherwise) {
    const std::string expected = otherwise + fmt::format("a whole number from {} to {}", low, high);
    if (!value.is_number()) throw SettingsValueError(path, value, expected);
    const double v = value.get<double>();
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // 12.5 fails against its floor, 12.0 passes, and the cast below is then exact.
    if (!(v >= low && v <= high) || v != std::floor(v)) throw SettingsValueError(path, value, expected);
    return static_cast<int>(v);
}

CaptureSize ReadCaptureSize(const nlohmann::json& doc) {
    // A document that is no object fails here as at() fails on it everywhere (error 304).
    if (!doc.is_object()) static_cast<void>(doc.at("capture-size"));
    // find() lets the key be absent, which means the default size. On a non-object it would also
    // report "not found", hence the check before it.
    const auto found = doc.find("capture-size");
    if (found == doc.end()) return {};
    const nlohmann::json& value = *found;
    const std::string expected = R"("default", "best" or {"width": W, "height": H})";
    if (value.is_string()) {
        if (value == "default") return {};
        if (value == "best") return {CaptureSize::Kind::Best, {}};
        throw SettingsValueError("capture-size", value, expected);
    }
    if (!value.is_object()) throw SettingsValueError("capture-size", value, expected);
    // Tested up front so that a missing side is reported with the accepted forms, not as the
    // library's missing-key error. Other keys in the object are ignored.
    for (const char* key : {"width", "height"})
        if (!value.contains(key)) throw SettingsValueError("capture-size", value, expected);
    const int width = ReadWholeNumber(value.at("width"), "capture-size.width", 1, kLargestCaptureSide);
    const int height = ReadWholeNumber(value.at("height"), "capture-size.height", 1, kLargestCaptureSide);
    return {CaptureSize::Kind::Exact, {width, height}};
}

}  // namespace tavlo
