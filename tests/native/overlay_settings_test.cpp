/*
 * Checks how a settings document is turned into crosshair and highlighter structs, and how colour
 * numbers and line-style names are decoded. The reader tests take a complete document, change or
 * erase keys in it, run a reader on a struct and compare the fields. The readers fill the caller's
 * struct as they go and throw at the first bad value, so new values before the error and old ones
 * after it reveal the reading order. The tests pin that order, so moving a read can break them.
 */
#include "kivo/overlay/logic/overlay_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

using nlohmann::json;
namespace os = overlay_settings;

namespace {

// The colour 4278255360 is 0xFF00FF00, which decodes to opaque green. Width 3.5 and center-radius
// 12 differ from the struct's defaults of 5 and 10, so a value that was read can be told from one
// left alone.
json crosshairDocument() {
    return json::parse(R"({"kivo": {"crosshair": {
        "color": 4278255360, "width": 3.5, "center-radius": 12, "min-distance": 7,
        "enable": true, "enable-center-radius": true}}})");
}

// Thickness and margin differ, so mixing up the two fields shows in a comparison.
json style(const char* lineStyle, int r = 10, int g = 20, int b = 30) {
    return json{
        {"enabled", true}, {"color", {r, g, b}}, {"thickness", 2.0}, {"margin", 2.9}, {"line-style", lineStyle}};
}

// Each style has its own colour, so a style read into another one's field can be noticed.
json highlighterDocument() {
    return json{{"kivo",
                 {{"highlighter-plus",
                   {{"enabled", true},
                    {"focus", style("dashed", 255, 0, 0)},
                    {"navigator", style("dotted", 0, 255, 0)},
                    {"browseMode", style("Dashed", 0, 0, 255)},
                    {"focusNavigator", style("solid", 51, 102, 153)}}}}}};
}

// The JSON library's error id of what `f` throws, 0 for another exception, -1 for none.
template <typename F>
int errorId(F f) {
    // json::exception derives from std::exception, so its handler has to come first, or the
    // library's errors would also end up as 0. The ids expected below are 302 for a value of the
    // wrong type, 304 for at() and 305 for operator[] on a value that does not support them, 401
    // for an array index out of range and 403 for a missing key.
    try {
        f();
    } catch (const json::exception& e) {
        return e.id;
    } catch (const std::exception&) {
        return 0;
    }
    return -1;
}

}  // namespace

TEST(OverlaySettings, ColourNumbersAreAlphaRedGreenBlue) {
    EXPECT_EQ(os::DecodeArgb(0xFFFF00FFu), (Color{1.0f, 0.0f, 1.0f, 1.0f}));
    // Half-transparent red: alpha 128/255.
    EXPECT_EQ(os::DecodeArgb(2164195328u), (Color{1.0f, 0.0f, 0.0f, 128.0f / 255.0f}));
    // An alpha of 0 is kept as fully transparent, not taken for a missing alpha and made opaque.
    EXPECT_EQ(os::DecodeArgb(0x00336699u), (Color{0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 0.0f}));
}

TEST(OverlaySettings, ColourNumbersInEveryJsonFormAndOutOfRange) {
    // Accepted numbers run from -2147483648 to 4294967295, the signed and unsigned 32-bit ranges
    // together. A negative number keeps its bit pattern: -16776961 plus 2^32 is 4278190335, which
    // is 0xFF0000FF.
    const struct {
        const char* text;
        uint32_t expected;
    } valid[] = {
        {"4294902015", 0xFFFF00FFu},
        {"4294967295", 0xFFFFFFFFu},
        {"4294902015.9", 0xFFFF00FFu},  // fractions are truncated
        {"-16776961", 0xFF0000FFu},     // a signed 32-bit colour, as some hosts write them
        {"-2147483648", 0x80000000u},
        {"0", 0u},
        {"true", 1u},
    };
    for (const auto& c : valid) EXPECT_EQ(os::ReadArgb(json::parse(c.text)), c.expected) << c.text;

    // The first two lie one step outside either end of the accepted range.
    for (const char* text : {"4294967296", "-2147483649", "1e30", "-1e30"}) {
        EXPECT_THROW(os::ReadArgb(json::parse(text)), std::out_of_range) << text;
    }
    // Not from a file (the parser rejects them), but from a document built in code.
    EXPECT_THROW(os::ReadArgb(json(std::numeric_limits<double>::infinity())), std::out_of_range);
    // NaN compares false with both limits, so a check for "too small or too large" alone would let
    // it through.
    EXPECT_THROW(os::ReadArgb(json(std::nan(""))), std::out_of_range);
    // A wrong type is the library's own error, unlike a number that does not fit. The component
    // arrays of the highlighter styles are not accepted here.
    EXPECT_EQ(errorId([] { os::ReadArgb(json("red")); }), 302);
    EXPECT_EQ(errorId([] { os::ReadArgb(json::array({255, 0, 0})); }), 302);
}

TEST(OverlaySettings, OnlyExactLowerCaseNamesSelectDashedAndDotted) {
    EXPECT_EQ(os::ParseLineStyle("dashed"), LineStyle::Dashed);
    EXPECT_EQ(os::ParseLineStyle("dotted"), LineStyle::Dotted);
    // Names are not trimmed or matched by prefix, and an unknown or empty one gives Solid instead
    // of an error.
    for (const char* other : {"Dashed", "DOTTED", "solid", "", "dashed ", "dash"}) {
        EXPECT_EQ(os::ParseLineStyle(other), LineStyle::Solid) << other;
    }
}

TEST(OverlaySettings, CrosshairReadsEveryKey) {
    CrosshairSettings c;
    os::ReadCrosshair(crosshairDocument(), c);
    EXPECT_EQ(c, (CrosshairSettings{Color{0.0f, 1.0f, 0.0f, 1.0f}, 3.5f, 12, 7, true, true}));
}

TEST(OverlaySettings, CrosshairKeepsValuesReadBeforeAnErrorAndOldOnesAfterIt) {
    auto doc = crosshairDocument();
    doc["kivo"]["crosshair"]["enable"] = 1;  // a number where a boolean belongs
    CrosshairSettings c;
    EXPECT_EQ(errorId([&] { os::ReadCrosshair(doc, c); }), 302);
    EXPECT_EQ(c.width, 3.5f);
    EXPECT_EQ(c.minDistance, 7);
    EXPECT_FALSE(c.enabled);
    // This key is true in the document but is read after "enable", so the default stays.
    EXPECT_FALSE(c.centerRadiusEnabled);

    doc = crosshairDocument();
    doc["kivo"]["crosshair"].erase("width");
    // Start from defaults again: the first run already stored the colour, which would hide a
    // colour not read this time.
    c = CrosshairSettings{};
    EXPECT_EQ(errorId([&] { os::ReadCrosshair(doc, c); }), 403);
    EXPECT_EQ(c.color, (Color{0.0f, 1.0f, 0.0f, 1.0f}));
    // The document says 12, but the missing width stopped the reader before it got to the radius.
    EXPECT_EQ(c.centerRadius, 10);
}

// The conversion goes one way: true becomes 1 and false becomes 0, but a 0 or 1 is refused where a
// boolean is expected.
TEST(OverlaySettings, BooleansReadAsNumbersAndNumbersAreNotBooleans) {
    auto doc = crosshairDocument();
    doc["kivo"]["crosshair"]["width"] = true;
    doc["kivo"]["crosshair"]["center-radius"] = false;
    CrosshairSettings c;
    os::ReadCrosshair(doc, c);
    EXPECT_EQ(c.width, 1.0f);
    EXPECT_EQ(c.centerRadius, 0);

    doc = highlighterDocument();
    doc["kivo"]["highlighter-plus"]["enabled"] = 0;
    HighlighterSettings h;
    EXPECT_EQ(errorId([&] { os::ReadHighlighter(doc, h); }), 302);
}

TEST(OverlaySettings, StrokeWidthsAndMarginsAreClampedAndNaNIsRejected) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        json width;
        // Widths are held within 0..maxStroke, infinities included.
        float expected;
    } widths[] = {{-3.0, 0.0f}, {1e9, os::maxStroke}, {inf, os::maxStroke}, {-inf, 0.0f}, {2.5, 2.5f}};
    for (const auto& c : widths) {
        auto doc = crosshairDocument();
        doc["kivo"]["crosshair"]["width"] = c.width;
        CrosshairSettings s;
        os::ReadCrosshair(doc, s);
        EXPECT_EQ(s.width, c.expected) << c.width;
    }
    // Margins may be negative, so their range is symmetric around 0. 1e300 does not even fit in a
    // float and must still end at maxMargin.
    const struct {
        json margin;
        float expected;
    } margins[] = {{-2.5, -2.5f}, {-1e9, -os::maxMargin}, {1e300, os::maxMargin}};
    for (const auto& c : margins) {
        auto doc = highlighterDocument();
        doc["kivo"]["highlighter-plus"]["navigator"]["margin"] = c.margin;
        HighlighterSettings h;
        os::ReadHighlighter(doc, h);
        EXPECT_EQ(h.navigator.margin, c.expected) << c.margin;
    }

    // NaN has no place in an ordering, so clamping cannot bring it into range. It is reported as a
    // domain_error, which is not one of the JSON library's exceptions.
    auto doc = highlighterDocument();
    doc["kivo"]["highlighter-plus"]["focus"]["thickness"] = std::nan("");
    HighlighterSettings h;
    EXPECT_THROW(os::ReadHighlighter(doc, h), std::domain_error);
    doc = highlighterDocument();
    doc["kivo"]["highlighter-plus"]["focus"]["margin"] = std::nan("");
    EXPECT_THROW(os::ReadHighlighter(doc, h), std::domain_error);
    doc = crosshairDocument();
    doc["kivo"]["crosshair"]["width"] = std::nan("");
    CrosshairSettings c;
    EXPECT_THROW(os::ReadCrosshair(doc, c), std::domain_error);
    // The default is still there, so a rejected width must not be assigned before the check.
    EXPECT_EQ(c.width, 5.0f);
}

TEST(OverlaySettings, HighlighterReadsEveryStyle) {
    HighlighterSettings h;
    os::ReadHighlighter(highlighterDocument(), h);
    EXPECT_TRUE(h.enabled);
    // The struct takes margin before thickness, the reverse of their order in style().
    EXPECT_EQ(h.focus, (HighlighterStyle{true, Color{1.0f, 0.0f, 0.0f, 1.0f}, 2.9f, 2.0f, LineStyle::Dashed}));
    EXPECT_EQ(h.navigator.lineStyle, LineStyle::Dotted);
    EXPECT_EQ(h.navigator.color, (Color{0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(h.browseMode.lineStyle, LineStyle::Solid);  // "Dashed", capitalised
    // 51, 102 and 153 divided by 255 give 0.2, 0.4 and 0.6.
    EXPECT_EQ(h.focusNavigator.color, (Color{0.2f, 0.4f, 0.6f, 1.0f}));
}

TEST(OverlaySettings, HighlighterColourArrays) {
    const struct {
        json color;
        int error;  // JSON library error id, -1 for none
        Color expected;
    } cases[] = {
        {{1, 2}, 401, {}},  // too short: never read past the end
        {json::array(), 401, {}},
        {{255, 0, 0, 99}, -1, {1.0f, 0.0f, 0.0f, 1.0f}},              // extra elements are ignored
        {{300, -5, 127.9}, -1, {1.0f, 0.0f, 127.0f / 255.0f, 1.0f}},  // clamped, truncated
        {{true, false, 0}, -1, {1.0f / 255.0f, 0.0f, 0.0f, 1.0f}},
        {{"255", 0, 0}, 302, {}},
        {255, 305, {}},
        {json::object({{"r", 255}}), 305, {}},
    };
    for (const auto& c : cases) {
        auto doc = highlighterDocument();
        doc["kivo"]["highlighter-plus"]["navigator"]["color"] = c.color;
        HighlighterSettings h;
        EXPECT_EQ(errorId([&] { os::ReadHighlighter(doc, h); }), c.error) << c.color;
        if (c.error == -1) {
            EXPECT_EQ(h.navigator.color, c.expected) << c.color;
        } else {
            // The style's "enabled" came before the colour; its thickness after it stays.
            EXPECT_TRUE(h.navigator.enabled);
            // The default red stays whole. With {1, 2} the first two components are valid, yet
            // neither may be stored once the third turns out to be missing.
            EXPECT_EQ(h.navigator.color, (Color{1.0f, 0.0f, 0.0f, 1.0f}));
            EXPECT_EQ(h.navigator.thickness, 5.0f);
        }
    }
}

TEST(OverlaySettings, ASectionWithoutBrowseModeUpdatesTheStylesBeforeIt) {
    auto doc = highlighterDocument();
    doc["kivo"]["highlighter-plus"].erase("browseMode");
    HighlighterSettings h;
    // A value found neither in the document nor in the defaults, so it shows whether the missing
    // style is left untouched or reset.
    h.browseMode.margin = 42.0f;
    EXPECT_EQ(errorId([&] { os::ReadHighlighter(doc, h); }), 403);
    EXPECT_TRUE(h.enabled);
    EXPECT_TRUE(h.focus.enabled);
    EXPECT_TRUE(h.navigator.enabled);
    EXPECT_EQ(h.browseMode, (HighlighterStyle{false, {1.0f, 0.0f, 0.0f, 1.0f}, 42.0f, 5.0f, LineStyle::Solid}));
    // This style is present in the document but is read after the missing one, so it is not
    // reached.
    EXPECT_EQ(h.focusNavigator, HighlighterStyle{});
}

TEST(OverlaySettings, MissingSectionsAndSectionsOfTheWrongType) {
    HighlighterSettings h;
    CrosshairSettings c;
    // An object without the key gives 403, while a null document or a number in place of the
    // section has no keys to look up and gives 304.
    EXPECT_EQ(errorId([&] { os::ReadHighlighter(json::parse(R"({"kivo": {}})"), h); }), 403);
    EXPECT_EQ(errorId([&] { os::ReadHighlighter(json(), h); }), 304);
    EXPECT_EQ(errorId([&] { os::ReadCrosshair(json::parse(R"({"kivo": {"crosshair": 5}})"), c); }), 304);
    EXPECT_EQ(h, HighlighterSettings{});
    EXPECT_EQ(c, CrosshairSettings{});
}

TEST(OverlaySettings, TheExampleSettingsHaveEveryKey) {
    for (const char* name : {"kivo-settings.json", "kivo-split.json", "kivo-lens.json"}) {
        SCOPED_TRACE(name);
        std::ifstream file(std::string(KIVO_EXAMPLES_DIR) + "/" + name);
        // Ends the test before the parser is given a stream that did not open.
        ASSERT_TRUE(file) << name;
        const json settings = json::parse(file);
        CrosshairSettings c;
        HighlighterSettings h;
        EXPECT_NO_THROW(os::ReadCrosshair(settings, c));
        EXPECT_NO_THROW(os::ReadHighlighter(settings, h));
        EXPECT_TRUE(c.enabled);
        EXPECT_TRUE(h.enabled && h.focus.enabled);
    }
}
