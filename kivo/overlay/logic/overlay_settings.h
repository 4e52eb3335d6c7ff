#pragma once
// The overlay components' settings as plain records, and their reading from the settings
// document. Every key is required: a missing key or a wrong type raises the JSON library's
// error. A reader assigns each value as soon as it is read, so values read before an error
// keep their new values and later ones keep their old ones.
#include <array>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color&) const = default;
};

enum class LineStyle : int32_t { Solid = 0, Dashed = 1, Dotted = 2 };

struct CrosshairSettings {
    Color color{1.0f, 0.0f, 1.0f, 1.0f};
    float width = 5.0f;
    int32_t centerRadius = 10;
    int32_t minDistance = 10;  // read and kept; nothing draws with it
    bool enabled = false;
    bool centerRadiusEnabled = false;
    bool operator==(const CrosshairSettings&) const = default;
};

struct HighlighterStyle {
    bool enabled = false;
    Color color{1.0f, 0.0f, 0.0f, 1.0f};
    float margin = 10.0f;
    float thickness = 5.0f;
    LineStyle lineStyle = LineStyle::Solid;
    bool operator==(const HighlighterStyle&) const = default;
};

struct HighlighterSettings {
    bool enabled = false;
    HighlighterStyle focus, navigator, browseMode, focusNavigator;
    bool operator==(const HighlighterSettings&) const = default;

    // The four styles in drawing order, with their keys in the settings.
    static constexpr std::array<HighlighterStyle HighlighterSettings::*, 4> styles{
        &HighlighterSettings::focus, &HighlighterSettings::navigator, &HighlighterSettings::browseMode,
        &HighlighterSettings::focusNavigator};
    static constexpr std::array<const char*, 4> keys{"focus", "navigator", "browseMode", "focusNavigator"};
};

namespace overlay_settings {

// Stroke widths are kept within [0, maxStroke] pixels and margins within [-maxMargin,
// maxMargin]: a screen is never wider than that, and Direct2D gets no negative or infinite
// widths. A value that is not a number at all (NaN) is a settings error.
constexpr float maxStroke = 1000.0f;
constexpr float maxMargin = 1000.0f;

// 0xAARRGGBB, each channel divided by 255.
Color DecodeArgb(uint32_t argb);

// A colour number: unsigned values up to 0xFFFFFFFF, negative ones down to -2^31 as the two's
// complement of a signed 32-bit colour, fractions truncated, booleans 0 or 1. Anything else
// outside that range raises std::out_of_range; a non-number the JSON library's type error.
uint32_t ReadArgb(const nlohmann::json& value);

// "dashed" and "dotted", exactly; any other text is solid.
LineStyle ParseLineStyle(std::string_view text);

// kivo.crosshair: "color", "width", "center-radius", "min-distance", "enable",
// "enable-center-radius", in this order.
void ReadCrosshair(const nlohmann::json& settings, CrosshairSettings& into);

// kivo.highlighter-plus: "enabled", then the styles "focus", "navigator", "browseMode",
// "focusNavigator", each with "enabled", "color" (three numbers 0-255; more are ignored, fewer
// are an error, values outside are clamped), "thickness", "margin", "line-style".
void ReadHighlighter(const nlohmann::json& settings, HighlighterSettings& into);

}  // namespace overlay_settings
