#pragma once
// Reading the magnifier windows' settings: numbers, areas and the global panning keys, with the
// JSON library's errors for missing keys and wrong types, and without undefined conversions for
// values outside the ranges the code works in.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "geometry.h"
#include "follower.h"

namespace magnifier_settings {

// A number as a float: integers, unsigned integers and floats (booleans read as 0 or 1); any
// other type raises the JSON library's type error 302. Values beyond the float range become
// infinite.
float ReadFloat(const nlohmann::json& value);

// A number as a 32-bit integer, truncated toward zero; values beyond the range saturate.
int32_t ReadInt32(const nlohmann::json& value);

// An area object: the numbers "left", "top", "right" and "bottom".
geometry::Area ReadArea(const nlohmann::json& area);

// Element `index` of `array`: beyond the end of an array the JSON library's out-of-range error
// 401; for any other type its type error 305, as plain element access gives.
const nlohmann::json& Element(const nlohmann::json& array, std::size_t index);

// How many entries a value counts as: 0 for null, members of an object, elements of an array,
// 1 for anything else.
std::size_t CountOf(const nlohmann::json& value);

// Reads "track-to-mouse", "boundaries" (a boundary of -2 takes the focus value), "alignment"
// (anything but "left" centres) and "mouse-timeout" of `tracking`. All are required.
following::Settings ReadTracking(const nlohmann::json& tracking);

// The keys under "kivo" that every magnifier window copies.
struct Globals : following::Settings {
    int32_t lerpingSpeed = 50;
    bool smoothMagnification = false;
    bool bitmapSmoothing = false;
    bool qualityMode = false;
};

// Reads "lerping-speed", "smooth-magnification", "bitmap-smoothing", "quality-mode" and
// "tracking" as ReadTracking does. All are required.
Globals ReadGlobals(const nlohmann::json& kivo);

}  // namespace magnifier_settings
