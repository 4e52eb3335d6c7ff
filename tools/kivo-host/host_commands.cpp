/*
 * Fills a table of script commands, where each entry is a lambda that checks its arguments and
 * then calls an export of the library or a helper for the desktop. The constructor builds the
 * whole table at once; later, the code that runs a script finds an entry by name and hands it the
 * words of the line. The wait commands link the rest: each one polls for a state and stores it,
 * and the next screenshot judges all stored states against one picture and then forgets them. So a
 * script first changes the view, then waits, then takes the screenshot. The settings wait stands
 * apart: it counts lines in the library's console output and stores nothing.
 */
#include "tools/kivo-host/host_commands.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

#include "include/kivo.h"
#include "tools/kivo-host/colour_presets.h"
#include "tools/kivo-host/library_console.h"
#include "tools/kivo-host/page.h"
#include "tools/kivo-host/png_file.h"
#include "tools/kivo-host/pointer.h"
#include "tools/kivo-host/screen_capture.h"
#include "tools/kivo-host/text.h"
#include "tools/kivo-host/waiting.h"

namespace {

using script::Args;
using script::ExpectArgs;
using script::ToFloat;
using script::ToLong;
using script::UsageError;

// This text is fixed, while the usage messages and the time limit in the wait-settings error come
// from the code below. A changed command or limit has to be changed here as well.
const char* helpText = R"(commands (one per line, # starts a comment):
  logging                         SetupLogging
  init                            KIVOInit (prints its result)
  hello                           KIVOHello
  release                         IsReleaseBuild (prints its result)
  settings PATH                   KIVOConfigUpdate
  zoom-in | zoom-out              KIVOIncreaseMagnification / KIVODecreaseMagnification
  color identity|inverted|gray    KIVOSetColorScheme with a built-in matrix
  color N1 ... N25                KIVOSetColorScheme with 25 numbers, row by row
  switch                          KIVOSwitchMagnificationWindow
  resize grow|shrink              KIVOResizeMagnificationWindows
  track L T R B KEEP SOURCE       KIVOSetTrackingRectangle (KEEP 0 or 1; SOURCE e.g. focus, caret)
  highlight focus|navigator|browsemode|focus-navigator L T R B
  mouse X Y                       move the pointer (seen by mouse hooks)
  page X Y W H                    open a window of sample text and colours (something to magnify)
  sleep MS                        wait, pumping messages
  screenshot FILE.png             the virtual screen as a PNG, and one line "check FILE.png: ..."
                                  saying whether each state waited for since the last one shows
  wait-settings                   wait until the last settings update has ended
  wait-view X Y LEVEL...          wait until each magnifier (in screen order; else full-screen
                                  magnification) shows the zoom LEVEL with its source centred on
                                  (X, Y) as far as the display lets it, and has painted it
  wait-crosshair COLOR GAP        wait until the overlay shows the crosshair of COLOR (0xAARRGGBB)
                                  through the pointer, with a gap of GAP pixels
  wait-outline L T R B RGB        wait until the overlay shows an outline of RGB (hex) on each side of L T R B
  wait-layout WxH...              wait until the magnifiers, in screen order, have these sizes
  wait-engine fullscreen|multiwindow  wait until full-screen magnification or magnifier windows show
  wait-colors identity|inverted|gray  wait until every magnifier shows these colours
  terminate                       KIVOTerminate
  help                            this text
Each wait gives up after 120 s; the screenshot's line then says the state did not hold. Exit
status: 0, 1 when a line was rejected, 3 when a screenshot did not show what was waited for.
kivo-host [--soak SECONDS] [SCRIPT]: --soak runs SCRIPT again and again for SECONDS in this
process and prints commit charge, handle and thread counts every 10 s (benchmark figures).)";

}  // namespace

// No export is looked up here: each command asks for its address when it runs, so the module must
// stay loaded for as long as commands are run. The entries are assigned by name, so a second one
// under the same name would replace the first.
HostCommands::HostCommands(HMODULE kivoDll, bool whileSoaking) : library(kivoDll), soaking(whileSoaking) {
    addLifeCycle();
    addViewChanges();
    addWaits();
    addDesktop();
}

// In a normal run a false result is only printed and the command still succeeds.
void HostCommands::report(const char* what, bool result) const {
    if (!soaking) {
        std::printf("%s: %s\n", what, result ? "true" : "false");
    } else if (!result) {
        throw std::runtime_error(std::string(what) + " returned false");
    }
}

// A time-out does not throw: it is kept in `reached`, the script goes on, and the screenshot gets
// the state with that mark.
void HostCommands::expect(checks::Expectation e) {
    // There is no picture yet while waiting, hence the null argument. The lambda refers to `e`
    // itself, so `e` may be moved into the list only after the wait.
    e.reached = waiting::UntilShown([&] { return e.holds(nullptr); });
    expected.push_back(std::move(e));
}

// Logging, start and end, and settings updates.
void HostCommands::addLifeCycle() {
    commands["logging"] = [this](const Args& a) {
        ExpectArgs(a, 0, "logging");
        // The address comes back untyped, so the compiler cannot check the function type given
        // here against the library. It has to match the export's real signature.
        exported<KIVOVoidFn>("SetupLogging")();
    };
    commands["init"] = [this](const Args& a) {
        ExpectArgs(a, 0, "init");
        report("KIVOInit", exported<KIVOBoolFn>("KIVOInit")());
    };
    commands["hello"] = [this](const Args& a) {
        ExpectArgs(a, 0, "hello");
        exported<KIVOVoidFn>("KIVOHello")();
    };
    commands["release"] = [this](const Args& a) {
        ExpectArgs(a, 0, "release");
        // False is a valid answer here, not a failure, but `report` would throw on it while
        // soaking. So the export is not called at all then.
        if (!soaking) report("IsReleaseBuild", exported<KIVOBoolFn>("IsReleaseBuild")());
    };
    commands["settings"] = [this](const Args& a) {
        ExpectArgs(a, 1, "settings PATH");
        // The library traces the end of each update with its path.
        settingsEnded = "Settings update from " + a[0] + " ended";
        // Counted before the call, so that an end traced before the export returns still counts as
        // new. If the same path was loaded once already, this is 1, and the wait ends when the
        // count is 2.
        settingsEndedBefore = LibraryConsole::Get().Count(settingsEnded);
        exported<KIVOConfigUpdateFn>("KIVOConfigUpdate")(a[0].c_str());
    };
    // Waits for the last path sent only, as each `settings` overwrites the line and its count.
    // Unlike the other waits it throws on a time-out and leaves nothing for the screenshot.
    commands["wait-settings"] = [this](const Args& a) {
        ExpectArgs(a, 0, "wait-settings");
        if (settingsEnded.empty()) throw UsageError("no settings sent yet");
        const auto& console = LibraryConsole::Get();
        const std::size_t before = settingsEndedBefore;
        if (!waiting::UntilShown([&] { return console.Count(settingsEnded) > before; })) {
            throw std::runtime_error("the settings update did not end within " + text::Number(waiting::limitMs / 1000) +
                                     " s");
        }
    };
    commands["terminate"] = [this](const Args& a) {
        ExpectArgs(a, 0, "terminate");
        exported<KIVOVoidFn>("KIVOTerminate")();
    };
}

// What the host changes in the view: zoom, colours, windows, the rectangle to follow, highlighters.
void HostCommands::addViewChanges() {
    commands["zoom-in"] = [this](const Args& a) {
        ExpectArgs(a, 0, "zoom-in");
        exported<KIVOVoidFn>("KIVOIncreaseMagnification")();
    };
    commands["zoom-out"] = [this](const Args& a) {
        ExpectArgs(a, 0, "zoom-out");
        exported<KIVOVoidFn>("KIVODecreaseMagnification")();
    };
    commands["color"] = [this](const Args& a) {
        std::vector<float> values;
        if (a.size() == 1 && colours::Presets().count(a[0])) {
            values = colours::Presets().at(a[0]);
        } else {
            // A single word that names no preset also ends up here and is rejected by the count.
            if (a.size() != 25) throw UsageError("usage: color identity|inverted|gray, or color N1 ... N25");
            for (const auto& v : a) values.push_back(ToFloat(v));
        }
        MAGCOLOREFFECT effect{};
        // Row by row: value 7 goes to row 1, column 2.
        for (int i = 0; i < 25; ++i) effect.transform[i / 5][i % 5] = values[i];
        exported<KIVOSetColorSchemeFn>("KIVOSetColorScheme")(&effect);
    };
    commands["switch"] = [this](const Args& a) {
        ExpectArgs(a, 0, "switch");
        exported<KIVOVoidFn>("KIVOSwitchMagnificationWindow")();
    };
    commands["resize"] = [this](const Args& a) {
        ExpectArgs(a, 1, "resize grow|shrink");
        if (a[0] != "grow" && a[0] != "shrink") throw UsageError("usage: resize grow|shrink");
        // The check above leaves two words, so false can only mean shrink.
        exported<KIVOResizeFn>("KIVOResizeMagnificationWindows")(a[0] == "grow");
    };
    commands["track"] = [this](const Args& a) {
        ExpectArgs(a, 6, "track L T R B KEEP SOURCE");
        const LONG keep = ToLong(a[4]);
        if (keep != 0 && keep != 1) throw UsageError("KEEP must be 0 or 1");
        exported<KIVOSetTrackingRectangleFn>("KIVOSetTrackingRectangle")(ToLong(a[0]), ToLong(a[1]), ToLong(a[2]),
                                                                         ToLong(a[3]), keep == 1, a[5].c_str());
    };
    commands["highlight"] = [this](const Args& a) {
        ExpectArgs(a, 5, "highlight focus|navigator|browsemode|focus-navigator L T R B");
        static const std::map<std::string, const char*> exports = {
            {"focus", "KIVOSetHighlighterFocus"},
            {"navigator", "KIVOSetHighlighterNavigator"},
            {"browsemode", "KIVOSetHighlighterBrowseMode"},
            {"focus-navigator", "KIVOSetHighlighterFocusNavigator"}};
        const auto it = exports.find(a[0]);
        // Only names from the map reach the lookup of the export.
        if (it == exports.end()) throw UsageError("unknown highlighter: " + a[0]);
        exported<KIVOSetRectFn>(it->second)(ToLong(a[1]), ToLong(a[2]), ToLong(a[3]), ToLong(a[4]));
    };
}

// The states the next screenshot is to show (picture_checks.h).
void HostCommands::addWaits() {
    commands["wait-view"] = [this](const Args& a) {
        if (a.size() < 3) throw UsageError("usage: wait-view X Y LEVEL...");
        std::vector<float> levels;
        // The levels start after the point: `wait-view 400 300 2 4` gives the point (400, 300) and
        // the levels 2 and 4.
        for (std::size_t i = 2; i < a.size(); ++i) levels.push_back(ToFloat(a[i]));
        expect(checks::View(POINT{ToLong(a[0]), ToLong(a[1])}, levels));
    };
    commands["wait-crosshair"] = [this](const Args& a) {
        ExpectArgs(a, 2, "wait-crosshair COLOR GAP");
        // Base 0 lets the prefix decide: 0xFF00FF00 is read as hex, but digits without 0x are read
        // as decimal, or as octal after a leading 0.
        expect(checks::Crosshair(static_cast<std::uint32_t>(std::stoull(a[0], nullptr, 0)), ToLong(a[1])));
    };
    commands["wait-outline"] = [this](const Args& a) {
        ExpectArgs(a, 5, "wait-outline L T R B RGB");
        // Always hex here, with or without 0x: ff0000 is 16711680.
        expect(checks::Outline(RECT{ToLong(a[0]), ToLong(a[1]), ToLong(a[2]), ToLong(a[3])},
                               static_cast<std::uint32_t>(std::stoul(a[4], nullptr, 16))));
    };
    commands["wait-layout"] = [this](const Args& a) {
        if (a.empty()) throw UsageError("usage: wait-layout WxH...");
        std::vector<SIZE> sizes;
        for (const auto& text : a) {
            const auto x = text.find('x');
            if (x == std::string::npos) throw UsageError("not a size WxH: " + text);
            // For 800x600 the x is at index 3, so the width is the text before it and the height
            // starts at index 4.
            sizes.push_back(SIZE{ToLong(text.substr(0, x)), ToLong(text.substr(x + 1))});
        }
        expect(checks::Layout(sizes));
    };
    commands["wait-engine"] = [this](const Args& a) {
        ExpectArgs(a, 1, "wait-engine fullscreen|multiwindow");
        if (a[0] != "fullscreen" && a[0] != "multiwindow")
            throw UsageError("usage: wait-engine fullscreen|multiwindow");
        expect(checks::Engine(a[0] == "fullscreen"));
    };
    commands["wait-colors"] = [this](const Args& a) {
        ExpectArgs(a, 1, "wait-colors identity|inverted|gray");
        if (!colours::Presets().count(a[0])) throw UsageError("usage: wait-colors identity|inverted|gray");
        // The check gets the name, not the numbers, so colours set as 25 numbers can be waited for
        // only if a preset describes them.
        expect(checks::Colours(a[0]));
    };
}

// The desktop around the library: the pointer, a page to magnify, time, screenshots; and help.
void HostCommands::addDesktop() {
    commands["mouse"] = [](const Args& a) {
        ExpectArgs(a, 2, "mouse X Y");
        pointer::MoveTo(ToLong(a[0]), ToLong(a[1]));
    };
    commands["page"] = [](const Args& a) {
        ExpectArgs(a, 4, "page X Y W H");
        page::Open(ToLong(a[0]), ToLong(a[1]), ToLong(a[2]), ToLong(a[3]));
    };
    commands["sleep"] = [](const Args& a) {
        ExpectArgs(a, 1, "sleep MS");
        const LONG ms = ToLong(a[0]);
        // Without this, -1 would become 4294967295 in the cast below, a sleep of about 49 days.
        if (ms < 0) throw UsageError("MS must not be negative");
        waiting::PumpFor(static_cast<DWORD>(ms));
    };
    commands["screenshot"] = [this](const Args& a) {
        ExpectArgs(a, 1, "screenshot FILE.png");
        // Captured once, so the saved file and the checks see the same pixels. If saving fails,
        // the stored states stay for the next screenshot.
        const states::Pixels shot = screen::Capture();
        if (!png::Save(shot, text::Widen(a[0]))) throw std::runtime_error("screenshot to " + a[0] + " failed");
        // One line per picture: what it was to show, and whether it does.
        const std::string line = checks::Line(a[0], expected, shot, checksFailed);
        // Each state is judged by one screenshot only; a later one starts with an empty list.
        expected.clear();
        // While soaking just the printing is left out: the checks have already run above.
        if (!soaking) std::printf("%s\n", line.c_str());
    };
    commands["help"] = [](const Args&) { std::puts(helpText); };
}
