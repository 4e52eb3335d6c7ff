/*
 * Builds expectations as closures and turns a finished list of them into one report line. Each
 * builder copies its arguments into a predicate and pairs it with a function describing what is
 * there instead, so both can run long after the call. Crosshair and Outline look at the
 * screenshot's pixels when given one and at the overlay window's otherwise; the other predicates
 * ignore the picture and query the live state both times. Line counts an expectation as held only
 * if its reached flag was already set and its predicate holds again.
 */
#include "tools/kivo-host/picture_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tools/kivo-host/colour_presets.h"
#include "tools/kivo-host/pointer.h"
#include "tools/kivo-host/text.h"

namespace checks {

namespace {

using text::Number;

// The magnifier windows, or full-screen magnification when there are none.
std::vector<states::View> currentViews() {
    auto views = states::WindowViews();
    states::View fullscreen;
    // Windows take precedence: full-screen magnification stands in as a single view only when
    // there are none, so View can then hold only with exactly one level.
    if (views.empty() && states::FullscreenShown() && states::FullscreenView(fullscreen)) views.push_back(fullscreen);
    return views;
}

std::string describeViews() {
    const auto views = currentViews();
    if (views.empty()) return "no magnifier shown";
    std::string text;
    for (const auto& v : views) {
        if (!text.empty()) text += ", ";
        text += "source at (" + Number(std::lround(v.sourceLeft)) + ", " + Number(std::lround(v.sourceTop)) + ") " +
                Number(std::lround(v.sourceWidth)) + "x" + Number(std::lround(v.sourceHeight)) + " at " +
                Number(v.level) + "x" + (v.painted ? "" : ", not painted yet");
    }
    return text;
}

std::string describeSizes() {
    std::string text;
    for (HWND control : states::MagnifierControls()) {
        RECT r{};
        GetWindowRect(control, &r);
        text += (text.empty() ? "" : ", ") + Number(r.right - r.left) + "x" + Number(r.bottom - r.top);
    }
    return text.empty() ? "no magnifier windows" : "magnifiers of " + text;
}

// Every output colour the same mix of the input, and not the identity: a grey picture.
bool isGrey(const MAGCOLOREFFECT& e) {
    bool identity = true;
    for (int row = 0; row < 5; ++row) {
        // Rows are inputs and columns outputs, so three equal entries in every row, the constant
        // row 4 included, give red, green and blue the same sum. The alpha column is not compared.
        if (e.transform[row][0] != e.transform[row][1] || e.transform[row][1] != e.transform[row][2]) return false;
        for (int column = 0; column < 5; ++column) {
            if (e.transform[row][column] != (row == column ? 1.0f : 0.0f)) identity = false;
        }
    }
    return !identity;
}

}  // namespace

Expectation View(POINT point, const std::vector<float>& levels) {
    std::string what = levels.size() == 1 ? "the view centred on " : "the views centred on ";
    what += text::Point(point) + " at ";
    // The "x" of each level is added by the next one or by the return below: levels 2 and 4 read
    // "2x and 4x".
    for (std::size_t i = 0; i < levels.size(); ++i) what += (i ? "x and " : "") + Number(levels[i]);
    const auto holds = [point, levels](const states::Pixels*) {
        const auto views = currentViews();
        // A differing count fails at once, which also keeps the paired indexing below within both
        // lists.
        if (views.size() != levels.size()) return false;
        for (std::size_t i = 0; i < views.size(); ++i) {
            // Views and levels are paired by index, so the order of `levels` matters. The
            // tolerance takes 2.005 for 2 but not 2.02. An unpainted view fails even when its
            // source and level are already right.
            if (std::fabs(views[i].level - levels[i]) > 0.01f || !views[i].painted ||
                !states::CentredOn(views[i], point)) {
                return false;
            }
        }
        return true;
    };
    return {what + "x", holds, describeViews};
}

Expectation Crosshair(std::uint32_t argb, int gap) {
    const auto holds = [argb, gap](const states::Pixels* shot) {
        // The pointer is read at each check, so it must not move between the screenshot and the
        // check on it, or the crosshair is looked for in the wrong place.
        if (shot != nullptr) return states::ShowsCrosshair(*shot, pointer::Position(), argb, gap);
        return states::ShowsCrosshair(states::WindowPixels(states::OverlayWindow()), pointer::Position(), argb, gap);
    };
    const auto seen = [] {
        return "pointer at " + text::Point(pointer::Position()) +
               (states::OverlayWindow() ? "" : ", no overlay window");
    };
    // This text keeps the pointer position of the moment the expectation was built, while `holds`
    // and `seen` read it afresh; a pointer moved since then shows up as two different positions in
    // the report.
    return {"the crosshair " + text::Hex(argb, 8) + " through the pointer " + text::Point(pointer::Position()), holds,
            seen};
}

Expectation Outline(RECT outline, std::uint32_t rgb) {
    // The rectangle is fixed when the expectation is built, unlike the crosshair, which is looked
    // for wherever the pointer is at the time.
    const auto holds = [outline, rgb](const states::Pixels* shot) {
        if (shot != nullptr) return states::ShowsOutline(*shot, outline, rgb);
        return states::ShowsOutline(states::WindowPixels(states::OverlayWindow()), outline, rgb);
    };
    const std::string where = "[" + Number(outline.left) + ", " + Number(outline.top) + ", " + Number(outline.right) +
                              ", " + Number(outline.bottom) + "]";
    return {"an outline " + text::Hex(rgb, 6) + " at " + where, holds,
            [] { return std::string(states::OverlayWindow() ? "not drawn there" : "no overlay window"); }};
}

Expectation Layout(const std::vector<SIZE>& sizes) {
    std::string what = sizes.size() == 1 ? "a magnifier of " : "magnifiers of ";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        what += (i ? " and " : "") + Number(sizes[i].cx) + "x" + Number(sizes[i].cy);
    }
    const auto holds = [sizes](const states::Pixels*) {
        const auto controls = states::MagnifierControls();
        if (controls.size() != sizes.size()) return false;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            RECT r{};
            GetWindowRect(controls[i], &r);
            // For a requested width of 400, widths from 399 to 401 pass.
            if (std::abs(r.right - r.left - sizes[i].cx) > 1 || std::abs(r.bottom - r.top - sizes[i].cy) > 1) {
                return false;
            }
        }
        return true;
    };
    return {what, holds, describeSizes};
}

Expectation Engine(bool fullscreen) {
    const auto holds = [fullscreen](const states::Pixels*) {
        // Both halves are tested because a switch between the two may pass through a moment when
        // both or neither are shown; neither expectation holds then.
        return fullscreen ? states::FullscreenShown() && !states::HostWindowsShown()
                          : states::HostWindowsShown() && !states::FullscreenShown();
    };
    const auto seen = [] {
        return std::string(states::FullscreenShown() ? "full-screen magnification on"
                                                     : "full-screen magnification off") +
               ", " + describeSizes();
    };
    return {fullscreen ? "full-screen magnification on, no magnifier windows"
                       : "magnifier windows, full-screen magnification off",
            holds, seen};
}

Expectation Colours(const std::string& scheme) {
    const auto matches = [scheme](const MAGCOLOREFFECT& e) {
        if (scheme == "gray") return isGrey(e);
        const auto& preset = colours::Presets().at(scheme);
        // The preset is a flat list in row order: i = 7 is row 1, column 2. The small tolerance
        // absorbs float rounding.
        for (int i = 0; i < 25; ++i) {
            if (std::fabs(e.transform[i / 5][i % 5] - preset[i]) > 1e-4f) return false;
        }
        return true;
    };
    const auto holds = [matches](const states::Pixels*) {
        const auto effects = states::ColourEffects();
        // all_of is true for an empty range, so without the first test having no magnifier would
        // count as a match.
        return !effects.empty() && std::all_of(effects.begin(), effects.end(), matches);
    };
    const auto seen = [matches] {
        const auto effects = states::ColourEffects();
        const auto wrong = std::count_if(effects.begin(), effects.end(), [&](const auto& e) { return !matches(e); });
        return effects.empty() ? std::string("no magnifier windows")
                               : Number(static_cast<double>(wrong)) + " of " + Number(effects.size()) + " differ";
    };
    return {"every magnifier's colours " + scheme, holds, seen};
}

std::string Line(const std::string& file, const std::vector<Expectation>& expected, const states::Pixels& shot,
                 int& failed) {
    std::string line = "check " + text::BaseName(file) + ":";
    if (expected.empty()) line += " nothing expected";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expectation& e = expected[i];
        // An expectation that was not reached is not tried on the picture: it fails even if the
        // picture happens to show it.
        const bool held = e.reached && e.holds(&shot);
        const std::string failure = e.reached ? "not on the picture" : "not reached in time";
        // `seen` runs now, after the screenshot, so it describes the live state at this moment and
        // not the picture's pixels.
        line += std::string(i ? ";" : "") + " " + e.what + ": " +
                (held ? "held" : "did not hold, " + failure + " (" + e.seen() + ")");
        // Added to, never reset here, so a caller can total the failures of several screenshots.
        if (!held) ++failed;
    }
    return line;
}

}  // namespace checks
