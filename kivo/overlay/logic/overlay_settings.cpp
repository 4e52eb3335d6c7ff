/*
 * Reads the crosshair and highlighter sections of the settings document into plain records, field
 * by field. Numbers are brought into range on the way: strokes and margins through clampNumber,
 * colour channels by clamping or, for packed colours, by a range check that throws. Errors are not
 * caught here, so they reach the caller with the fields read so far already assigned.
 */
#include "overlay_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "../../windows/logic/magnifier_settings.h"

namespace overlay_settings {

namespace {

using magnifier_settings::ReadFloat;
using magnifier_settings::ReadInt32;

bool readBool(const nlohmann::json& parent, const char* key) { return parent.at(key).get<bool>(); }

float clampNumber(float value, float low, float high, const char* key) {
    // Tested first because clamp returns NaN unchanged; infinities need no test, they end at low
    // or high.
    if (std::isnan(value)) throw std::domain_error(std::string(key) + " is not a number");
    return std::clamp(value, low, high);
}

float readStroke(const nlohmann::json& parent, const char* key) {
    return clampNumber(ReadFloat(parent.at(key)), 0.0f, maxStroke, key);
}

Color readRgb(const nlohmann::json& array) {
    float channels[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const int32_t value = ReadInt32(magnifier_settings::Element(array, i));
        channels[i] = static_cast<float>(std::clamp<int32_t>(value, 0, 255)) / 255.0f;
    }
    return Color{channels[0], channels[1], channels[2], 1.0f};
}

// The order of reads matters on failure: a bad "color" leaves the new enabled flag beside the old
// colour, thickness, margin and line style.
void readStyle(const nlohmann::json& section, HighlighterStyle& style) {
    style.enabled = readBool(section, "enabled");
    style.color = readRgb(section.at("color"));
    style.thickness = readStroke(section, "thickness");
    style.margin = clampNumber(ReadFloat(section.at("margin")), -maxMargin, maxMargin, "margin");
    style.lineStyle = ParseLineStyle(section.at("line-style").get<std::string>());
}

}  // namespace

Color DecodeArgb(uint32_t argb) {
    // Example: 0x80FF0000 gives red 255 / 255 = 1, green and blue 0, and alpha 128 / 255, about
    // 0.5.
    const auto channel = [argb](int shift) { return static_cast<float>((argb >> shift) & 0xFFu) / 255.0f; };
    return Color{channel(16), channel(8), channel(0), channel(24)};
}

uint32_t ReadArgb(const nlohmann::json& value) {
    constexpr double low = static_cast<double>(std::numeric_limits<int32_t>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<uint32_t>::max());
    if (value.is_boolean()) return value.get<bool>() ? 1u : 0u;
    // Tested before is_number_integer, which is also true for unsigned values. One above
    // 0xFFFFFFFF leaves this branch and reaches the throw at the end.
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(v);
    } else if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        // The conversion wraps modulo 2^32, so -1 becomes 0xFFFFFFFF, opaque white.
        if (v >= std::numeric_limits<int32_t>::min()) return static_cast<uint32_t>(v);
    } else {
        const double v = std::trunc(value.get<double>());  // non-numbers raise the type error here
        // Checked after truncation, so 4294967295.5 is still accepted. NaN fails both comparisons
        // and is thrown out below.
        if (v >= low && v <= high) {
            // A negative double converted straight to unsigned is undefined behaviour, hence the
            // step through int32_t.
            return v < 0 ? static_cast<uint32_t>(static_cast<int32_t>(v)) : static_cast<uint32_t>(v);
        }
    }
    throw std::out_of_range("colour " + value.dump() + " is not a 32-bit 0xAARRGGBB value");
}

LineStyle ParseLineStyle(std::string_view text) {
    if (text == "dashed") return LineStyle::Dashed;
    if (text == "dotted") return LineStyle::Dotted;
    return LineStyle::Solid;
}

void ReadCrosshair(const nlohmann::json& settings, CrosshairSettings& into) {
    const auto& section = settings.at("kivo").at("crosshair");
    into.color = DecodeArgb(ReadArgb(section.at("color")));
    into.width = readStroke(section, "width");
    into.centerRadius = ReadInt32(section.at("center-radius"));
    into.minDistance = ReadInt32(section.at("min-distance"));
    into.enabled = readBool(section, "enable");
    into.centerRadiusEnabled = readBool(section, "enable-center-radius");
}

void ReadHighlighter(const nlohmann::json& settings, HighlighterSettings& into) {
    const auto& section = settings.at("kivo").at("highlighter-plus");
    into.enabled = readBool(section, "enabled");
    for (std::size_t i = 0; i < HighlighterSettings::styles.size(); ++i) {
        // The same index picks the key and the member pointer, so both arrays must keep the same
        // order. If one style throws, the styles before it keep their new values.
        readStyle(section.at(HighlighterSettings::keys[i]), into.*HighlighterSettings::styles[i]);
    }
}

}  // namespace overlay_settings
