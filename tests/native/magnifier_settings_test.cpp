/*
 * Holds the readers of the magnifier settings to exact values and exact failures. The tests of the
 * global keys read a fresh valid document with at most one key changed; the rest hand single
 * values to the number, array, count and area readers. A failure is checked by the JSON library's
 * error id, so a reader that accepts bad input yields 0 and fails the test.
 */
#include "kivo/windows/logic/magnifier_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "int_bounds.h"
#include "json_error.h"

using nlohmann::json;
namespace ms = magnifier_settings;

namespace {

// Built anew on each call, so a test may change its copy. The boundaries that are not negative all
// differ, so swapped fields would show.
json kivoGlobals() {
    return json::parse(R"({
      "lerping-speed": 30, "smooth-magnification": true, "bitmap-smoothing": false, "quality-mode": true,
      "tracking": {"track-to-mouse": false, "alignment": "left", "mouse-timeout": 500,
                   "boundaries": {"focus": 0.1, "foreground": 0.2, "navigator": 0.3, "caret": -2,
                                  "browsemode": 0.5, "review": -1, "mouse": -2}}})");
}


}  // namespace

TEST(MagnifierSettings, GlobalsAreCopiedWithMinusTwoStandingInForTheFocusBoundary) {
    const auto g = ms::ReadGlobals(kivoGlobals());
    EXPECT_EQ(g.lerpingSpeed, 30);
    EXPECT_TRUE(g.smoothMagnification);
    EXPECT_FALSE(g.bitmapSmoothing);
    EXPECT_TRUE(g.qualityMode);
    EXPECT_FALSE(g.trackToMouse);
    EXPECT_FALSE(g.alignCentre);
    EXPECT_EQ(g.mouseTimeout, 500);
    // The mouse's and the caret's -2 become the focus value; -1 stays proportional.
    EXPECT_EQ(g.boundaries, (following::Boundaries{0.1f, 0.2f, 0.3f, 0.1f, 0.5f, -1.0f, 0.1f}));
}

// The match is exact: "Left" with a capital centres too, and an unknown word is no error.
TEST(MagnifierSettings, AnyAlignmentButLeftCentres) {
    for (const char* alignment : {"center", "centre", "Left", ""}) {
        auto kivo = kivoGlobals();
        kivo["tracking"]["alignment"] = alignment;
        EXPECT_TRUE(ms::ReadGlobals(kivo).alignCentre) << alignment;
    }
}

TEST(MagnifierSettings, MissingKeysAndWrongTypesRaiseTheJsonErrors) {
    const struct {
        const char* pointer;
        json value;  // null: the key is removed
        int id;
    } cases[] = {
        {"/lerping-speed", nullptr, 403},
        {"/tracking/boundaries/review", nullptr, 403},
        {"/tracking", nullptr, 403},
        {"/lerping-speed", "fast", 302},
        {"/smooth-magnification", 1, 302},  // flags must be booleans
        {"/tracking/track-to-mouse", "yes", 302},
        {"/tracking/alignment", 3, 302},
        {"/tracking/mouse-timeout", json::array(), 302},
        {"/tracking/boundaries/focus", json::object(), 302},
    };
    for (const auto& c : cases) {
        auto kivo = kivoGlobals();
        const json::json_pointer pointer(c.pointer);
        if (c.value.is_null()) {
            // A key is erased through its parent: "/tracking/boundaries/review" erases "review"
            // from "/tracking/boundaries". The parent of "/tracking" is the whole document.
            kivo[pointer.parent_pointer()].erase(pointer.back());
        } else {
            kivo[pointer] = c.value;
        }
        EXPECT_EQ(jsonErrorId([&] { ms::ReadGlobals(kivo); }), c.id) << c.pointer;
    }
}

// Integers lose their fraction toward zero (-50.9 gives -50, not -51) and stop at the ends of the
// 32-bit range. Floats too large become infinite, and the largest uint64_t rounds to 2^64.
TEST(MagnifierSettings, NumbersOfEveryKindAndRangeReadWithoutOverflow) {
    const struct {
        json value;
        int32_t integer;
        float real;
    } cases[] = {
        {json(50), 50, 50.0f},
        {json(50.9), 50, 50.9f},
        {json(-50.9), -50, -50.9f},
        {json(true), 1, 1.0f},  // a boolean reads as 0 or 1
        {json(false), 0, 0.0f},
        {json(1e300), kMax, std::numeric_limits<float>::infinity()},
        {json(-1e300), kMin, -std::numeric_limits<float>::infinity()},
        {json(std::numeric_limits<uint64_t>::max()), kMax, 18446744073709551616.0f},
        {json(std::numeric_limits<int64_t>::min()), kMin, -9223372036854775808.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ms::ReadInt32(c.value), c.integer) << c.value;
        EXPECT_EQ(ms::ReadFloat(c.value), c.real) << c.value;
    }
    // Text that spells a number is not converted, and null is not taken as 0.
    EXPECT_EQ(jsonErrorId([] { ms::ReadFloat(json("2")); }), 302);
    EXPECT_EQ(jsonErrorId([] { ms::ReadInt32(json(nullptr)); }), 302);
}

TEST(MagnifierSettings, ElementsOfShortArraysAndOfNonArrays) {
    const json two = json::array({1, 2});
    EXPECT_EQ(ms::Element(two, 1), 2);
    EXPECT_EQ(jsonErrorId([&] { ms::Element(two, 2); }), 401);
    // Error 305 is an index used on something that is not an array; null gets it too.
    for (const json& other : {json::object({{"a", 1}}), json(nullptr), json(3), json("x")}) {
        EXPECT_EQ(jsonErrorId([&] { ms::Element(other, 0); }), 305) << other;
    }
}

// A single value counts as 1, so a loop up to CountOf reaches Element, which raises 305 instead of
// skipping the wrong type. Null counts as 0 and is skipped.
TEST(MagnifierSettings, CountOfAnyValue) {
    EXPECT_EQ(ms::CountOf(json(nullptr)), 0u);
    EXPECT_EQ(ms::CountOf(json::array()), 0u);
    EXPECT_EQ(ms::CountOf(json::array({1, 2, 3})), 3u);
    EXPECT_EQ(ms::CountOf(json::object({{"a", 1}, {"b", 2}})), 2u);
    EXPECT_EQ(ms::CountOf(json("text")), 1u);
    EXPECT_EQ(ms::CountOf(json(0)), 1u);
}

TEST(MagnifierSettings, AreaOfFourNumbers) {
    // The sides follow the number rule above, so true reads as 1.
    const auto area = ms::ReadArea(json::parse(R"({"left": 0, "top": 0.25, "right": 1, "bottom": true})"));
    EXPECT_EQ(area.left, 0.0f);
    EXPECT_EQ(area.top, 0.25f);
    EXPECT_EQ(area.right, 1.0f);
    EXPECT_EQ(area.bottom, 1.0f);
    EXPECT_EQ(jsonErrorId([] { ms::ReadArea(json::parse(R"({"left": 0, "top": 0, "right": 1})")); }), 403);
}
