#pragma once
// The test stand-in of magnification.dll that kivo.dll loaded, seen from the tests: the API's own
// read-backs and the stand-in's test-only entry points (tests/magnification/test_only_api.h),
// looked up once, and the library's magnifier controls.
#include <windows.h>

#include <magnification.h>

#include <ostream>
#include <vector>

#include "tests/magnification/test_only_api.h"

struct StandIn {
    BOOL(WINAPI* GetWindowSource)(HWND, RECT*) = nullptr;
    BOOL(WINAPI* GetWindowTransform)(HWND, MAGTRANSFORM*) = nullptr;
    BOOL(WINAPI* GetColorEffect)(HWND, MAGCOLOREFFECT*) = nullptr;
    BOOL(WINAPI* GetFullscreenColorEffect)(MAGCOLOREFFECT*) = nullptr;
    BOOL(WINAPI* GetFullscreenTransform)(float*, int*, int*) = nullptr;
    BOOL(WINAPI* GetInputTransform)(BOOL*, RECT*, RECT*) = nullptr;
    TestOnlyMagGetSourceHistoryFn GetSourceHistory = nullptr;
    TestOnlyMagClearSourceHistoryFn ClearSourceHistory = nullptr;
    TestOnlyMagGetPaintHistoryFn GetPaintHistory = nullptr;
    TestOnlyMagGetFullscreenHistoryFn GetFullscreenHistory = nullptr;
    TestOnlyMagClearFullscreenHistoryFn ClearFullscreenHistory = nullptr;
    TestOnlyMagGetColorEffectSetCountFn GetColorEffectSetCount = nullptr;
    TestOnlyMagFailNextInitializeFn FailNextInitialize = nullptr;
    TestOnlyMagGetFullscreenWindowFn GetFullscreenWindow = nullptr;
    TestOnlyMagGetLensBitmapSmoothingFn GetLensBitmapSmoothing = nullptr;
    TestOnlyMagGetFullscreenBitmapSmoothingFn GetFullscreenBitmapSmoothing = nullptr;
    TestOnlyMagIsSystemCursorShownFn IsSystemCursorShown = nullptr;
    TestOnlyMagGetPaintCountFn GetPaintCount = nullptr;
    TestOnlyMagFailNextControlCreationsFn FailNextControlCreations = nullptr;
    TestOnlyMagGetInitializeCountFn GetInitializeCount = nullptr;
    TestOnlyMagFailNextTransformsFn FailNextTransforms = nullptr;
    TestOnlyMagGetPaintThreadTimeFn GetPaintThreadTime = nullptr;
    TestOnlyMagSetUIAccessFn SetUIAccess = nullptr;
    TestOnlyMagDelayNextWindowSourceFn DelayNextWindowSource = nullptr;
    TestOnlyMagSetMagnifierClassMissingFn SetMagnifierClassMissing = nullptr;
};

// The stand-in's entry points (it is loaded here if kivo.dll has not loaded it yet).
const StandIn& Mag();

// The library's magnifier controls ("Magnifier" children of its "HostWindow" windows), ordered by
// their place on the screen, left to right, then top to bottom: the order the layouts create them in.
std::vector<HWND> MagnifierControls();

// What a control shows, as the stand-in holds it.
RECT SourceOf(HWND control);
POINT OriginOf(HWND control);
float LevelOf(HWND control);
// The control's latest MagSetWindowSource calls, oldest first.
std::vector<TestOnlySourceRecord> SourceHistory(HWND control);
// The control's latest paints that showed a picture, oldest first.
std::vector<TestOnlySourceRecord> PaintHistory(HWND control);
// The latest full-screen transforms, oldest first.
std::vector<TestOnlyFullscreenRecord> FullscreenHistory();

// The full-screen transform: its factor and the offset of the view; a factor of 0 when it cannot
// be read.
struct FullscreenView {
    float level = 0;
    POINT offset{};
    bool operator==(const FullscreenView& o) const {
        return level == o.level && offset.x == o.offset.x && offset.y == o.offset.y;
    }
};
void PrintTo(const FullscreenView& view, std::ostream* out);
FullscreenView FullscreenTransform();

// QueryPerformanceCounter now, the stand-in's time stamps' clock.
LONGLONG CounterNow();
double CounterMs(LONGLONG from, LONGLONG to);
