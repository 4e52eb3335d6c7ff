#pragma once
// Process-wide state of the stand-in Magnification API: the initialisation count, one record per
// "Magnifier" control (keyed by its window handle) and the full-screen settings. Every access
// goes through one lock, so any thread of the process may read what another thread set.
#include <windows.h>
#include <magnification.h>

#include <array>
#include <mutex>
#include <unordered_map>

#include "test_only_api.h"

namespace magstub {

struct ControlState {
    RECT source{};
    MAGTRANSFORM transform{};
    MAGCOLOREFFECT effect{};
    BOOL bitmapSmoothing = FALSE;
    LONG paintCount = 0;
    LONG colorEffectSets = 0;
    // The latest MagSetWindowSource calls, oldest overwritten first.
    std::array<TestOnlySourceRecord, TestOnlySourceHistoryCapacity> history{};
    LONG historyNext = 0;
    LONG historyCount = 0;
    // The latest paints that showed a picture: the source shown and when the paint ended.
    std::array<TestOnlySourceRecord, TestOnlyPaintHistoryCapacity> paints{};
    LONG paintsNext = 0;
    LONG paintsCount = 0;
};

struct FullscreenState {
    float level = 1.0f;
    int xOffset = 0;
    int yOffset = 0;
    MAGCOLOREFFECT effect{};
    BOOL inputEnabled = FALSE;
    RECT inputSource{};
    RECT inputDest{};
    BOOL bitmapSmoothing = FALSE;
};

MAGTRANSFORM IdentityTransform();
MAGCOLOREFFECT IdentityEffect();
bool IsIdentity(const MAGCOLOREFFECT& effect);

class State {
public:
    static State& Get();

    std::mutex lock;
    LONG initCount = 0;
    BOOL systemCursorShown = TRUE;
    FullscreenState fullscreen;
    std::unordered_map<HWND, ControlState> controls;
    // How many of the next "Magnifier" windows fail to be created (a test-only switch).
    LONG failCreations = 0;
    LONG failTransforms = 0;
    // The next MagSetWindowSource of this origin returns only after `slowSourceMs` (a test-only
    // switch: a platform call that takes its time).
    POINT slowSource{};
    DWORD slowSourceMs = 0;
    // Not reset by MagUninitialize: tests and benchmarks read them across engine switches.
    LONG fullscreenColorEffectSets = 0;
    std::array<TestOnlyFullscreenRecord, TestOnlyFullscreenHistoryCapacity> fullscreenHistory{};
    LONG fullscreenHistoryNext = 0;
    LONG fullscreenHistoryCount = 0;
    LONG failInitializeCount = 0;
    DWORD failInitializeError = 0;
    // Whether the process runs with UIAccess, which MagSetInputTransform requires (a test-only
    // switch; an ordinary process has none).
    BOOL uiAccess = FALSE;
    // A system without the "Magnifier" class: MagInitialize succeeds but registers nothing (a
    // test-only switch).
    BOOL magnifierClassMissing = FALSE;
    bool magnifierClassRegistered = false;
    // CPU time spent painting controls, by the thread that painted (100 ns units).
    std::unordered_map<DWORD, ULONGLONG> paintThreadTime;

    // A fresh process starts with the full-screen settings of a fresh system.
    State();
};

}  // namespace magstub
