#pragma once
// The states a screenshot is to show (the script's wait-* commands): each is waited for before
// the screenshot and checked again on it, and the screenshot's line says whether it held.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/kivo-host/states.h"

namespace checks {

struct Expectation {
    std::string what;
    // On the screenshot when one is given, else on the live state.
    std::function<bool(const states::Pixels* shot)> holds;
    // What was there instead, for a check that did not hold.
    std::function<std::string()> seen;
    bool reached = false;
};

// Each magnifier in screen order (else full-screen magnification) at its zoom in `levels`, its
// source centred on `point` as far as the display lets it, and painted so.
Expectation View(POINT point, const std::vector<float>& levels);
// The overlay's crosshair of `argb` through the pointer, with a gap of `gap` pixels.
Expectation Crosshair(std::uint32_t argb, int gap);
// The overlay's outline of `rgb` on each side of `outline`.
Expectation Outline(RECT outline, std::uint32_t rgb);
// The magnifiers, in screen order, of these sizes (a pixel either way).
Expectation Layout(const std::vector<SIZE>& sizes);
// Full-screen magnification and no magnifier windows, or the other way round.
Expectation Engine(bool fullscreen);
// Every magnifier's colour matrix the named preset (colour_presets.h); "gray" is any grey mix.
Expectation Colours(const std::string& scheme);

// The line "check NAME: ..." of the screenshot written to `file` (NAME its base name): each of
// `expected` and whether it held on `shot`. Adds the number that did not hold to `failed`.
std::string Line(const std::string& file, const std::vector<Expectation>& expected, const states::Pixels& shot,
                 int& failed);

}  // namespace checks
