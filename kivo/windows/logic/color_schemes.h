#pragma once
// The colour schemes a magnifier can show: the built-in 5 x 5 colour matrices by name, the
// brightness lift, and the custom matrix from the settings. Plain floats in and out; applying a
// matrix to the screen is ColorSchemeModule's job.
#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace color_scheme {

// Row by row, element (r, c) at 5r + c, as MAGCOLOREFFECT lays it out: rows 0 to 3 weight the
// red, green, blue and alpha inputs, row 4 holds the offsets; column c is the output channel.
using Matrix = std::array<float, 25>;

// The built-in scheme of that exact name ("default", "inverted", "gray", "high-contrast",
// "inverted-high-contrast", "blue-light"); any other name throws std::out_of_range with the text
// "invalid unordered_map<K, T> key".
const Matrix& BuiltIn(const std::string& name);

// Brightness from the settings: 100 leaves a scheme as it is; each step of 1 adds 0.01 to the
// red, green and blue offsets, any integer being taken (the platform saturates what it shows).
// `m` with (brightness - 100) x 0.01, computed in single precision, added to those offsets.
Matrix WithBrightness(Matrix m, int32_t brightness);

// A custom matrix, in either of two shapes: an array of at least 5 rows, each an array of at
// least 5 numbers, or (when the first element is not an array) an array of at least 25 numbers
// in row order. Further rows and numbers are ignored. A value that is not an array raises the
// JSON library's type error 302, a missing row or number its out-of-range error 401, a value
// that is not a number its type error 302 (booleans read as 0 or 1), and a number beyond the
// float range std::invalid_argument.
Matrix ReadCustom(const nlohmann::json& value);

// The matrix a host window's settings choose: "color-scheme" names a built-in scheme, lifted by
// "brightness", or "custom" for "custom-color-scheme" (brightness is not read then). Everything
// is read and checked before a matrix is returned, so a bad value never yields half a matrix.
Matrix Read(const nlohmann::json& windowSettings);

// True when the two matrices hold the same 25 floats bit for bit.
bool SameBits(const Matrix& a, const Matrix& b);

}  // namespace color_scheme
