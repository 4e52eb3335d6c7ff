/*
 * Turns a magnifier window's colour settings into a 5x5 matrix, stored row by row in 25 floats, so
 * row r, column c is element 5 * r + c. Read is the entry point: the name "custom" goes to
 * ReadCustom, any other name to the built-in table and then through WithBrightness. A custom
 * matrix therefore ignores the brightness setting. Bad input ends in an exception, never in a
 * default scheme.
 */
#include "color_schemes.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "magnifier_settings.h"

namespace color_scheme {

namespace {

// Rows 0 to 3 with `diagonal` on their diagonal, row 4 the offsets.
Matrix diagonalScheme(std::array<float, 4> diagonal, std::array<float, 5> offsets) {
    Matrix m{};
    for (std::size_t i = 0; i < 4; ++i) m[5 * i + i] = diagonal[i];
    for (std::size_t c = 0; c < 5; ++c) m[20 + c] = offsets[c];
    return m;
}

Matrix grayScheme() {
    Matrix m{};
    // Red, green and blue output all get the same weighted sum of the input, and the weights add
    // up to 1, so white stays white.
    for (std::size_t c = 0; c < 3; ++c) {
        m[c] = 0.3f;
        m[5 + c] = 0.6f;
        m[10 + c] = 0.1f;
    }
    m[15 + 3] = 1.0f;
    m[20 + 4] = 1.0f;
    return m;
}

const std::unordered_map<std::string, Matrix>& table() {
    // Built on the first call and constant afterwards, so references handed out by BuiltIn stay
    // valid. In "high-contrast" an input of 0.35 gives 2 * 0.35 - 0.7 = 0 and 0.85 gives 1.
    static const std::unordered_map<std::string, Matrix> schemes = {
        {"default", diagonalScheme({1, 1, 1, 1}, {0, 0, 0, 0, 1})},
        {"inverted", diagonalScheme({-1, -1, -1, 1}, {1, 1, 1, 0, 1})},
        {"gray", grayScheme()},
        {"high-contrast", diagonalScheme({2, 2, 2, 1}, {-0.7f, -0.7f, -0.7f, 0, 1})},
        {"inverted-high-contrast", diagonalScheme({-2, -2, -2, 1}, {1.7f, 1.7f, 1.7f, 0, 1})},
        {"blue-light", diagonalScheme({0.8f, 0.5f, 0, 1}, {0, 0, 0, 0, 1})},
    };
    return schemes;
}

const nlohmann::json& requireArray(const nlohmann::json& value) {
    if (!value.is_array()) {
        throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(),
                                                 &value);
    }
    return value;
}

}  // namespace

const Matrix& BuiltIn(const std::string& name) {
    const auto& schemes = table();
    const auto found = schemes.find(name);
    if (found == schemes.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
    return found->second;
}

// Takes the matrix by value, so the shared table entry stays unchanged. Brightness 100 adds
// nothing, 150 adds 0.5 to the three colour offsets; the sum is not clamped.
Matrix WithBrightness(Matrix m, int32_t brightness) {
    // (b - 100) x 0.01 in single precision; b - 100 is taken in 64 bits so that no int32 overflows.
    const float lift = static_cast<float>(static_cast<int64_t>(brightness) - 100) * 0.01f;
    for (std::size_t c = 0; c < 3; ++c) m[20 + c] += lift;
    return m;
}

Matrix ReadCustom(const nlohmann::json& value) {
    Matrix m{};
    requireArray(value);
    const auto store = [&m](std::size_t r, std::size_t c, const nlohmann::json& number) {
        const float f = magnifier_settings::ReadFloat(number);
        if (!std::isfinite(f)) {
            throw std::invalid_argument(
                fmt::format("custom-color-scheme[{}][{}] is not a number a colour matrix can hold", r, c));
        }
        m[5 * r + c] = f;
    };
    // The same file serves the windowed and the full-screen magnifier, written by hosts that
    // know either shape: 5 rows of 5 numbers, or 25 numbers in row order.
    const bool rows = !value.empty() && value.at(0).is_array();
    for (std::size_t r = 0; r < 5; ++r) {
        for (std::size_t c = 0; c < 5; ++c) {
            if (rows) {
                store(r, c, requireArray(value.at(r)).at(c));
            } else {
                // Row 2, column 3 reads element 13; too few numbers throw, extra ones are ignored.
                store(r, c, value.at(5 * r + c));
            }
        }
    }
    return m;
}

Matrix Read(const nlohmann::json& windowSettings) {
    const auto name = windowSettings.at("color-scheme").get<std::string>();
    if (name == "custom") return ReadCustom(windowSettings.at("custom-color-scheme"));
    const Matrix& scheme = BuiltIn(name);
    return WithBrightness(scheme, magnifier_settings::ReadInt32(windowSettings.at("brightness")));
}

// Compares bits, not values: 0.0 and -0.0 count as different.
bool SameBits(const Matrix& a, const Matrix& b) { return std::memcmp(a.data(), b.data(), sizeof(Matrix)) == 0; }

}  // namespace color_scheme
