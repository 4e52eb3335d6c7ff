/*
 * Checks how a window's colour settings in JSON become a 5 x 5 matrix of 25 floats in row order,
 * with the red, green and blue offsets at 20 to 22. Most tests build settings with window(), pass
 * them to cs::Read and compare the result bit for bit, often against cs::BuiltIn. Named schemes
 * take the brightness into their offsets, while "custom" takes its numbers from the settings
 * alone. Refusals are told apart by kind: std::out_of_range for an unknown name,
 * std::invalid_argument for a number no finite float can hold, and JSON error ids for a wrong type
 * (302), a missing element (401) or a missing key (403).
 */
#include "kivo/windows/logic/color_schemes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "json_error.h"

using nlohmann::json;
namespace cs = color_scheme;

namespace {


// Always writes all three keys. A test that needs one absent erases it or builds its own object.
json window(const std::string& scheme, json brightness = 100, json custom = json::array()) {
    return json{{"color-scheme", scheme}, {"brightness", brightness}, {"custom-color-scheme", custom}};
}

json identityRows() { return json::parse("[[1,0,0,0,0],[0,1,0,0,0],[0,0,1,0,0],[0,0,0,1,0],[0,0,0,0,1]]"); }

// Bit-for-bit comparison, so -0 and 0, or two NaNs, are told apart as the platform sees them.
void expectBits(const cs::Matrix& actual, const cs::Matrix& expected, const std::string& what) {
    for (std::size_t i = 0; i < 25; ++i) {
        // The flat index is turned back into row and column: 23 is reported as (4, 3).
        EXPECT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(float)), 0)
            << what << ": element (" << i / 5 << ", " << i % 5 << ") is " << actual[i] << ", expected " << expected[i];
    }
}

}  // namespace

// Each column makes one output channel, with its constant in the last row. High contrast is 2x -
// 0.7, so 0.35 becomes 0 and 0.85 becomes 1; its inverted form, 1.7 - 2x, swaps those two ends.
TEST(ColorSchemes, EachBuiltInSchemeHasItsExactMatrix) {
    const struct {
        const char* name;
        cs::Matrix matrix;
    } schemes[] = {
        // Matrices laid out by hand: /**/ between their five rows.
        // clang-format off
        {"default", {1, 0, 0, 0, 0, /**/ 0, 1, 0, 0, 0, /**/ 0, 0, 1, 0, 0, /**/ 0, 0, 0, 1, 0, /**/ 0, 0, 0, 0, 1}},
        {"inverted", {-1, 0, 0, 0, 0, /**/ 0, -1, 0, 0, 0, /**/ 0, 0, -1, 0, 0, /**/ 0, 0, 0, 1, 0, /**/ 1, 1, 1, 0, 1}},
        {"gray",
         {0.3f, 0.3f, 0.3f, 0, 0, /**/ 0.6f, 0.6f, 0.6f, 0, 0, /**/ 0.1f, 0.1f, 0.1f, 0, 0, /**/ 0, 0, 0, 1, 0,
          /**/ 0, 0, 0, 0, 1}},
        {"high-contrast",
         {2, 0, 0, 0, 0, /**/ 0, 2, 0, 0, 0, /**/ 0, 0, 2, 0, 0, /**/ 0, 0, 0, 1, 0, /**/ -0.7f, -0.7f, -0.7f, 0, 1}},
        {"inverted-high-contrast",
         {-2, 0, 0, 0, 0, /**/ 0, -2, 0, 0, 0, /**/ 0, 0, -2, 0, 0, /**/ 0, 0, 0, 1, 0, /**/ 1.7f, 1.7f, 1.7f, 0, 1}},
        {"blue-light",
         {0.8f, 0, 0, 0, 0, /**/ 0, 0.5f, 0, 0, 0, /**/ 0, 0, 0, 0, 0, /**/ 0, 0, 0, 1, 0, /**/ 0, 0, 0, 0, 1}},
    };
    // clang-format on
    for (const auto& s : schemes) {
        expectBits(cs::BuiltIn(s.name), s.matrix, s.name);
        // Brightness 100 leaves every scheme as it is.
        expectBits(cs::Read(window(s.name)), s.matrix, std::string(s.name) + " at brightness 100");
    }
}

// The expected offset is written 0.19999999f because 0.2f is the next float up and would fail the
// comparison of bits.
TEST(ColorSchemes, BrightnessLiftsOnlyTheRedGreenAndBlueOffsets) {
    // Gray at 120: 20 x 0.01 (in single precision, just below 0.2) on the three offsets; the
    // weights 0.3, 0.6 and 0.1 stay.
    // clang-format off
    expectBits(cs::Read(window("gray", 120)),
               {0.3f, 0.3f, 0.3f, 0, 0, /**/ 0.6f, 0.6f, 0.6f, 0, 0, /**/ 0.1f, 0.1f, 0.1f, 0, 0, /**/ 0, 0, 0, 1, 0,
                /**/ 0.19999999f, 0.19999999f, 0.19999999f, 0, 1},
               "gray 120");
    // clang-format on
    const auto inverted150 = cs::Read(window("inverted", 150));
    // The inverted scheme already has offsets of 1, and 50 x 0.01 is added to them, giving 1.5.
    // The alpha offset and the corner element stay at 0 and 1.
    EXPECT_EQ(
        (std::array<float, 5>{inverted150[20], inverted150[21], inverted150[22], inverted150[23], inverted150[24]}),
        (std::array<float, 5>{1.5f, 1.5f, 1.5f, 0, 1}));
    const auto default50 = cs::Read(window("default", 50));
    // Below 100 the offset goes negative: 0 + (50 - 100) x 0.01 = -0.5, while the diagonal keeps
    // its 1.
    EXPECT_EQ(default50[20], -0.5f);
    EXPECT_EQ(default50[0], 1.0f);
}

// The range is not limited to sensible percentages: 400 gives an offset of about 3 and -250 one of
// about -3.5.
TEST(ColorSchemes, AnyIntegerBrightnessIsTakenInSinglePrecision) {
    // d = (b - 100) x 0.01 with float arithmetic, bit for bit; a float is truncated toward zero
    // and a number beyond 32 bits held at the nearest 32-bit integer.
    const struct {
        json brightness;
        // The integer the JSON value should be read as. It is 64 bits wide so that subtracting 100
        // from the lowest 32-bit value does not overflow.
        int64_t b;
    } cases[] = {
        {100, 100},         {120, 120},
        {150, 150},         {50, 50},
        {300, 300},         {-100, -100},
        {301, 301},         {400, 400},
        {-101, -101},       {-250, -250},
        {120.9, 120},       {-250.7, -250},
        {1e12, 2147483647}, {-1e12, -2147483648LL},
        {true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.brightness.dump());
        // The subtraction is exact in integers and is rounded once, on conversion to float.
        // Another order of steps could differ in the last bit. For true, b is 1 and d about -0.99.
        const float d = static_cast<float>(c.b - 100) * 0.01f;
        cs::Matrix expected = cs::BuiltIn("gray");
        for (std::size_t i = 20; i < 23; ++i) expected[i] += d;
        expectBits(cs::Read(window("gray", c.brightness)), expected, "gray");
    }
}

// Names match exactly, so a capital letter or a trailing space is enough for a refusal. "CUSTOM"
// does not select the custom matrix either; it fails like any other unknown name.
TEST(ColorSchemes, UnknownOrCapitalisedNamesAreRefused) {
    for (const char* name : {"Inverted", "none", "", "gray ", "CUSTOM"}) {
        try {
            cs::Read(window(name));
            ADD_FAILURE() << "'" << name << "' was accepted";
        } catch (const std::out_of_range& e) {
            // The text is checked as well as the type, so a lookup that throws std::out_of_range
            // with other wording fails here.
            EXPECT_STREQ(e.what(), "invalid unordered_map<K, T> key") << name;
        }
    }
}

// Each 99 marks a number that must not be read: the sixth in every row and the whole sixth row.
TEST(ColorSchemes, CustomTakesTheFirstFiveNumbersOfEachRowAndIgnoresBrightness) {
    const json rows = json::parse(R"([[1, 2, 3, 4, 5, 99], [6, 7, 8, 9, 10, 99], [11, 12, 13, 14, 15, 99],
                                      [16, 17, 18, 19, 20, 99], [21, 22, 23, 24, 25, 99], [99, 99, 99, 99, 99]])");
    cs::Matrix expected{};
    // Element 5r + c holds 5r + c + 1, so a swapped or shifted read shows at once: row 2, column 3
    // is 14.
    for (std::size_t i = 0; i < 25; ++i) expected[i] = static_cast<float>(i + 1);
    // Were brightness 300 applied, it would add 2 and turn the offsets 21, 22 and 23 into 23, 24
    // and 25.
    expectBits(cs::Read(window("custom", 300, rows)), expected, "custom");
    // The same matrix as 25 numbers in row order, and further numbers ignored.
    json flat = json::array();
    for (int i = 1; i <= 25; ++i) flat.push_back(i);
    expectBits(cs::Read(window("custom", 300, flat)), expected, "custom, flat");
    flat.push_back(99);
    expectBits(cs::Read(window("custom", 300, flat)), expected, "custom, flat with 26 numbers");
    // Brightness is not even read for "custom", and the custom matrix not for a named scheme.
    json noBrightness = window("custom", 0, identityRows());
    // With the key gone, any attempt to read it would end in the missing-key error that a named
    // scheme gives.
    noBrightness.erase("brightness");
    expectBits(cs::Read(noBrightness), cs::BuiltIn("default"), "custom without brightness");
    json noCustom = window("inverted");
    noCustom.erase("custom-color-scheme");
    expectBits(cs::Read(noCustom), cs::BuiltIn("inverted"), "inverted without a custom matrix");
    // Booleans read as 0 and 1; integers, unsigned integers and floats as floats.
    json mixed = identityRows();
    // Elements (0, 0), (1, 1), (4, 0) and (4, 1) are changed, which are 0, 6, 20 and 21 in the
    // flat matrix. The false replaces a 1, so a value left unread would show.
    mixed[0][0] = true;
    mixed[1][1] = false;
    mixed[4][0] = 0.25;
    mixed[4][1] = 7u;
    const auto m = cs::Read(window("custom", 100, mixed));
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[6], 0.0f);
    EXPECT_EQ(m[20], 0.25f);
    EXPECT_EQ(m[21], 7.0f);
}

TEST(ColorSchemes, BadCustomMatricesAndBrightnessAreSettingsErrors) {
    // Every call starts from a fresh identity matrix, so a case has one bad element and nothing
    // else wrong.
    const auto withElement = [](std::size_t r, std::size_t c, json value) {
        json rows = identityRows();
        rows[r][c] = std::move(value);
        return rows;
    };
    // Both are one entry short at the end: the first has no row 4, the second no column 4 in row
    // 2.
    json fourRows = identityRows();
    fourRows.erase(4);
    json shortRow = identityRows();
    shortRow[2].erase(4);
    const struct {
        const char* what;
        json rows;
        int jsonError;  // 0: std::invalid_argument
    } cases[] = {
        {"four rows", fourRows, 401},
        {"a row of four", shortRow, 401},
        {"no rows", json::array(), 401},
        {"a row that is a number", withElement(0, 0, 1).at(0).at(0), 302},
        {"an object", json::object(), 302},
        {"a string where a number belongs", withElement(3, 3, "1"), 302},
        {"null where a number belongs", withElement(3, 3, nullptr), 302},
        {"a number beyond the float range", withElement(1, 1, 1e39), 0},
        {"minus a number beyond the float range", withElement(4, 4, -1e300), 0},
        {"not a number", withElement(2, 0, std::nan("")), 0},
        {"24 numbers in a row", json(std::vector<int>(24, 1)), 401},
        {"25 numbers with text among them",
         [] {
             json f(std::vector<int>(25, 1));
             // Index 7 lies past the first row, so looking only at the first entries would not
             // find the text.
             f[7] = "1";
             return f;
         }(),
         302},
        {"25 numbers with a row among them",
         [] {
             json f(std::vector<int>(25, 1));
             f[7] = json::array({1});
             return f;
         }(),
         302},
        {"rows after a first number",
         [] {
             json f = identityRows();
             // The first entry is a number and the next ones are rows, so the list fits neither
             // accepted form.
             f[0] = 1;
             return f;
         }(),
         302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbers such as 1e39 have the right JSON type and fit a double, but not a float, whose
        // limit is about 3.4e38. They therefore end in std::invalid_argument and not in a JSON
        // error.
        if (c.jsonError != 0) {
            EXPECT_EQ(jsonErrorId([&] { cs::Read(window("custom", 100, c.rows)); }), c.jsonError);
        } else {
            EXPECT_THROW(cs::Read(window("custom", 100, c.rows)), std::invalid_argument);
        }
    }
    // json::array keeps the outer list, so this is a matrix with one complete row and no second
    // one.
    EXPECT_EQ(jsonErrorId([] { cs::Read(window("custom", 100, json::array({identityRows()[0]}))); }), 401);
    // Text is not parsed as a number, even when it holds digits, although a boolean is accepted as
    // 0 or 1.
    EXPECT_EQ(jsonErrorId([] { cs::Read(window("gray", "120")); }), 302);
    EXPECT_EQ(jsonErrorId([] { cs::Read(window("gray", nullptr)); }), 302);
    // Brightness is missing here too, yet the result is the type error: the scheme's name is
    // checked first.
    EXPECT_EQ(jsonErrorId([] { cs::Read(json{{"color-scheme", 3}}); }), 302);
    EXPECT_EQ(jsonErrorId([] { cs::Read(json{{"brightness", 100}}); }), 403);
    // Unlike "custom", a named scheme cannot do without its brightness; there is no default.
    EXPECT_EQ(jsonErrorId([] { cs::Read(json{{"color-scheme", "gray"}}); }), 403);
}

TEST(ColorSchemes, SameBitsTellsZeroFromMinusZero) {
    cs::Matrix a = cs::BuiltIn("gray");
    cs::Matrix b = a;
    EXPECT_TRUE(cs::SameBits(a, b));
    // Element 23 is already 0 in the gray matrix, so only the sign bit of b changes. Comparing
    // with == would call the two equal.
    a[23] = 0.0f;
    b[23] = -0.0f;
    EXPECT_FALSE(cs::SameBits(a, b));
    EXPECT_FALSE(cs::SameBits(cs::BuiltIn("default"), cs::Matrix{}));
}
