// The exported Magnification API of the test stand-in. Every call fails with
// ERROR_INVALID_STATE before MagInitialize, with ERROR_INVALID_WINDOW_HANDLE for a window that is
// not a "Magnifier" control and with ERROR_INVALID_PARAMETER for null pointers, for matrices that
// could not be painted (not finite) and for the factors and offsets the system refuses. Where
// the system refuses a call (README.md cites its documentation), so does this.
#define KIVO_MAGAPI __declspec(dllexport)
#include "kivo/windows/magnification_api.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "fullscreen_painter.h"
#include "mag_state.h"
#include "magnifier_control.h"

using magstub::ControlState;
using magstub::State;

namespace {

// Answers the exported calls by checking their arguments, then reading or changing the shared
// State under its one lock. API calls mostly go through WithControl or WithInitialised, which
// lock, check the initialisation count and run a lambda on the record; the test-only calls mostly
// use ReadControl and ReadState, which skip that count. The lock is a plain std::mutex, so a
// lambda must not call anything that takes it again. The painter reads the same State, so it is
// refreshed or stopped after the lock is released. DllMain keeps the module handle here because
// the window class is registered under it.
HINSTANCE dllInstance = nullptr;

// Sets the error and yields FALSE in one expression, so that a refusal can be written as a single
// return statement, also from inside the locked helpers.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Walks the values as one flat run, so a matrix is passed by its first element and its total size:
// 9 for a 3 x 3 transform, 25 for a 5 x 5 colour effect. One NaN or infinity is enough to refuse
// the whole matrix.
bool Finite(const float* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// Runs f(state) under the lock for an initialised API and a known control.
template <typename F>
BOOL WithControl(HWND hwnd, F f) {
    auto& s = State::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    // The count is checked before the handle, so an uninitialised API reports ERROR_INVALID_STATE
    // even for a control that still exists.
    if (s.initCount == 0) return Fail(ERROR_INVALID_STATE);
    auto found = s.controls.find(hwnd);
    if (hwnd == nullptr || found == s.controls.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    // The reference into the map is valid while the lock is held; f must copy what it needs and
    // not keep it.
    f(found->second);
    return TRUE;
}

// Runs f(state) under the lock for an initialised API, for calls that concern no single control.
template <typename F>
BOOL WithInitialised(F f) {
    auto& s = State::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    // The choice below is made at compile time by the exact type bool. A lambda that returns BOOL,
    // which is an int, would take the other branch and have its result ignored.
    if (s.initCount == 0) return Fail(ERROR_INVALID_STATE);
    // A call that can be refused says whether it went through (having set the error if not).
    if constexpr (std::is_same_v<decltype(f(s)), bool>) {
        return f(s) ? TRUE : FALSE;
    } else {
        f(s);
        return TRUE;
    }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) dllInstance = instance;
    return TRUE;
}

// Counts users: the first one registers the class, later ones just raise the count, and each
// success needs its own MagUninitialize.
BOOL WINAPI MagInitialize(void) {
    auto& s = State::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    // An injected failure is used up first and leaves the count and the class untouched, so a
    // retry after the last one behaves like a first call.
    if (s.failInitializeCount > 0) {
        --s.failInitializeCount;
        return Fail(s.failInitializeError);
    }
    if (s.initCount == 0 && !s.magnifierClassMissing) {
        // Returns before the count is raised, so a failed registration leaves the API
        // uninitialised.
        if (!magstub::RegisterMagnifierClass(dllInstance)) return FALSE;
        s.magnifierClassRegistered = true;
    }
    ++s.initCount;
    return TRUE;
}

BOOL WINAPI MagUninitialize(void) {
    auto& s = State::Get();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.initCount == 0) return Fail(ERROR_INVALID_STATE);
        // With two users the first call takes the count from 2 to 1 and stops here; the class and
        // the full-screen settings stay until the count reaches 0.
        if (--s.initCount > 0) return TRUE;
        if (s.magnifierClassRegistered) magstub::UnregisterMagnifierClass(dllInstance);
        s.magnifierClassRegistered = false;
        // Full-screen magnification and a hidden cursor end with the last user, as on a real system.
        s.fullscreen = magstub::FullscreenState{};
        // A default FullscreenState holds an all-zero matrix, which would turn the picture black,
        // so the identity has to be put in separately.
        s.fullscreen.effect = magstub::IdentityEffect();
        s.systemCursorShown = TRUE;
    }
    // Outside the lock: the painter reads the state while it finishes.
    magstub::StopFullscreenPainter();
    return TRUE;
}

BOOL WINAPI MagShowSystemCursor(BOOL fShowCursor) {
    return WithInitialised([&](State& s) { s.systemCursorShown = fShowCursor ? TRUE : FALSE; });
}

BOOL WINAPI MagSetWindowSource(HWND hwnd, RECT rect) {
    // The time is taken before waiting for the lock, so the record tells when the caller made the
    // call and not when it got its turn.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    DWORD pause = 0;
    const BOOL ok = WithControl(hwnd, [&](ControlState& c) {
        c.source = rect;
        // The factor stored beside the rectangle is the one in force at this moment; a transform
        // set afterwards does not change the record.
        c.history[c.historyNext] = TestOnlySourceRecord{rect, c.transform.v[0][0], now.QuadPart, now.QuadPart};
        // The write position wraps round, while the count below stops at the capacity, so a full
        // ring overwrites its oldest entry.
        c.historyNext = (c.historyNext + 1) % TestOnlySourceHistoryCapacity;
        if (c.historyCount < TestOnlySourceHistoryCapacity) ++c.historyCount;
        auto& s = State::Get();
        if (s.slowSourceMs != 0 && rect.left == s.slowSource.x && rect.top == s.slowSource.y) {
            // Taking the delay and zeroing it in one step, under the lock, makes it work once: the
            // first matching origin on any control consumes it.
            pause = std::exchange(s.slowSourceMs, 0);
        }
    });
    // Outside the lock: the state stays readable meanwhile.
    if (pause != 0) Sleep(pause);
    return ok;
}

BOOL WINAPI MagGetWindowSource(HWND hwnd, RECT* pRect) {
    if (!pRect) return Fail(ERROR_INVALID_PARAMETER);
    return WithControl(hwnd, [&](ControlState& c) { *pRect = c.source; });
}

BOOL WINAPI MagSetWindowTransform(HWND hwnd, PMAGTRANSFORM pTransform) {
    // A factor below 1.0 is not valid for the control.
    if (!pTransform || !Finite(&pTransform->v[0][0], 9) || !(pTransform->v[0][0] >= 1.0f) ||
        !(pTransform->v[1][1] >= 1.0f))
        return Fail(ERROR_INVALID_PARAMETER);
    {
        // The injected failure has its own lock scope, which must end before WithControl locks the
        // same mutex. It is consumed before the handle is looked up, so a call with a wrong handle
        // uses one up too.
        auto& s = State::Get();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.failTransforms > 0) {
            --s.failTransforms;
            return Fail(ERROR_ACCESS_DENIED);
        }
    }
    return WithControl(hwnd, [&](ControlState& c) { c.transform = *pTransform; });
}

BOOL WINAPI MagGetWindowTransform(HWND hwnd, PMAGTRANSFORM pTransform) {
    if (!pTransform) return Fail(ERROR_INVALID_PARAMETER);
    return WithControl(hwnd, [&](ControlState& c) { *pTransform = c.transform; });
}

BOOL WINAPI MagSetColorEffect(HWND hwnd, PMAGCOLOREFFECT pEffect) {
    if (!pEffect || !Finite(&pEffect->transform[0][0], 25)) return Fail(ERROR_INVALID_PARAMETER);
    return WithControl(hwnd, [&](ControlState& c) {
        c.effect = *pEffect;
        // Counts accepted calls, not changes: setting the same matrix twice adds two.
        ++c.colorEffectSets;
    });
}

BOOL WINAPI MagGetColorEffect(HWND hwnd, PMAGCOLOREFFECT pEffect) {
    if (!pEffect) return Fail(ERROR_INVALID_PARAMETER);
    return WithControl(hwnd, [&](ControlState& c) { *pEffect = c.effect; });
}

BOOL WINAPI MagSetFullscreenTransform(float magLevel, int xOffset, int yOffset) {
    // Factors from 1.0 to 4096, offsets within 262144 pixels of the primary monitor's corner.
    constexpr int maxOffset = 262144;
    // The finiteness test is needed beside the range: a NaN compares false with both limits and
    // would otherwise pass. Both ends of each range are accepted.
    if (!std::isfinite(magLevel) || magLevel < 1.0f || magLevel > 4096.0f || xOffset < -maxOffset ||
        xOffset > maxOffset || yOffset < -maxOffset || yOffset > maxOffset)
        return Fail(ERROR_INVALID_PARAMETER);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const BOOL ok = WithInitialised([&](State& s) {
        s.fullscreen.level = magLevel;
        s.fullscreen.xOffset = xOffset;
        s.fullscreen.yOffset = yOffset;
        s.fullscreenHistory[s.fullscreenHistoryNext] = TestOnlyFullscreenRecord{magLevel, xOffset, yOffset,
                                                                                now.QuadPart};
        s.fullscreenHistoryNext = (s.fullscreenHistoryNext + 1) % TestOnlyFullscreenHistoryCapacity;
        if (s.fullscreenHistoryCount < TestOnlyFullscreenHistoryCapacity) ++s.fullscreenHistoryCount;
    });
    // Runs after the helper has released the lock, because the painter's start reads the state
    // under that lock and waits for its new thread. On return that thread has finished creating
    // its window or failed to.
    if (ok) magstub::RefreshFullscreenPainter();
    return ok;
}

BOOL WINAPI MagGetFullscreenTransform(float* pMagLevel, int* pxOffset, int* pyOffset) {
    if (!pMagLevel || !pxOffset || !pyOffset) return Fail(ERROR_INVALID_PARAMETER);
    return WithInitialised([&](State& s) {
        *pMagLevel = s.fullscreen.level;
        *pxOffset = s.fullscreen.xOffset;
        *pyOffset = s.fullscreen.yOffset;
    });
}

BOOL WINAPI MagSetInputTransform(BOOL fEnabled, const RECT* pRectSource, const RECT* pRectDest) {
    // Rectangles are required just for enabling. Disabling may pass null, and the rectangles
    // stored before are then kept.
    if (fEnabled && (!pRectSource || !pRectDest)) return Fail(ERROR_INVALID_PARAMETER);
    return WithInitialised([&](State& s) {
        // Only a process with UIAccess may route input; the failure leaves the state as it was.
        if (!s.uiAccess) {
            // Returning bool makes WithInitialised pass the refusal on, so the error set here is
            // what the caller sees. Switching the transform off is refused as well.
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        s.fullscreen.inputEnabled = fEnabled ? TRUE : FALSE;
        if (pRectSource) s.fullscreen.inputSource = *pRectSource;
        if (pRectDest) s.fullscreen.inputDest = *pRectDest;
        return true;
    });
}

BOOL WINAPI MagGetInputTransform(BOOL* pfEnabled, RECT* pRectSource, RECT* pRectDest) {
    // All three outputs are required and checked before the lock, so a refused call has written to
    // none of them.
    if (!pfEnabled || !pRectSource || !pRectDest) return Fail(ERROR_INVALID_PARAMETER);
    return WithInitialised([&](State& s) {
        *pfEnabled = s.fullscreen.inputEnabled;
        *pRectSource = s.fullscreen.inputSource;
        *pRectDest = s.fullscreen.inputDest;
    });
}

BOOL WINAPI MagSetFullscreenColorEffect(PMAGCOLOREFFECT pEffect) {
    if (!pEffect || !Finite(&pEffect->transform[0][0], 25)) return Fail(ERROR_INVALID_PARAMETER);
    const BOOL ok = WithInitialised([&](State& s) {
        s.fullscreen.effect = *pEffect;
        ++s.fullscreenColorEffectSets;
    });
    // Needed even at factor 1: an effect other than identity turns the painter on by itself, and
    // going back to identity may turn it off.
    if (ok) magstub::RefreshFullscreenPainter();
    return ok;
}

BOOL WINAPI MagGetFullscreenColorEffect(PMAGCOLOREFFECT pEffect) {
    if (!pEffect) return Fail(ERROR_INVALID_PARAMETER);
    return WithInitialised([&](State& s) { *pEffect = s.fullscreen.effect; });
}

#ifndef MAGSTUB_NO_BITMAP_SMOOTHING
extern "C" __declspec(dllexport) BOOL WINAPI MagSetLensUseBitmapSmoothing(HWND hwnd, BOOL fUse) {
    return WithControl(hwnd, [&](ControlState& c) { c.bitmapSmoothing = fUse ? TRUE : FALSE; });
}

extern "C" __declspec(dllexport) BOOL WINAPI MagSetFullscreenUseBitmapSmoothing(BOOL fUse) {
    // The painter is not woken here; while it is active its timer repaints anyway and picks the
    // setting up at the next tick.
    return WithInitialised([&](State& s) { s.fullscreen.bitmapSmoothing = fUse ? TRUE : FALSE; });
}
#endif

// Test-only read-backs (see test_only_api.h): no initialisation required.

namespace {
// Like WithControl but without the initialisation check, so a test can still read a control's
// record after the last MagUninitialize.
template <typename F>
BOOL ReadControl(HWND hwnd, F f) {
    auto& s = State::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.controls.find(hwnd);
    if (hwnd == nullptr || found == s.controls.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    f(found->second);
    return TRUE;
}

// Runs f(state) under the lock and always succeeds; argument checks belong before it.
template <typename F>
BOOL ReadState(F f) {
    auto& s = State::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    f(s);
    return TRUE;
}
}  // namespace

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagGetLensBitmapSmoothing(HWND hwnd, BOOL* pfUse) {
    if (!pfUse) return Fail(ERROR_INVALID_PARAMETER);
    return ReadControl(hwnd, [&](ControlState& c) { *pfUse = c.bitmapSmoothing; });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagGetFullscreenBitmapSmoothing(BOOL* pfUse) {
    if (!pfUse) return Fail(ERROR_INVALID_PARAMETER);
    return ReadState([&](State& s) { *pfUse = s.fullscreen.bitmapSmoothing; });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagIsSystemCursorShown(BOOL* pfShown) {
    if (!pfShown) return Fail(ERROR_INVALID_PARAMETER);
    return ReadState([&](State& s) { *pfShown = s.systemCursorShown; });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagGetPaintCount(HWND hwnd, LONG* pCount) {
    if (!pCount) return Fail(ERROR_INVALID_PARAMETER);
    return ReadControl(hwnd, [&](ControlState& c) { *pCount = c.paintCount; });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagGetInitializeCount(LONG* pCount) {
    if (!pCount) return Fail(ERROR_INVALID_PARAMETER);
    return ReadState([&](State& s) { *pCount = s.initCount; });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagGetPaintThreadTime(DWORD threadId, ULONGLONG* hundredNs) {
    if (!hundredNs) return Fail(ERROR_INVALID_PARAMETER);
    return ReadState([&](State& s) {
        // Looks the thread up instead of indexing the map, which would add an entry for each
        // thread asked about. A thread that has painted nothing reads as 0.
        const auto found = s.paintThreadTime.find(threadId);
        *hundredNs = found == s.paintThreadTime.end() ? 0 : found->second;
    });
}

extern "C" __declspec(dllexport) BOOL WINAPI
    TestOnlyMagGetSourceHistory(HWND hwnd, TestOnlySourceRecord* records, LONG capacity, LONG* pCount) {
    // Capacity 0 with null records is a valid question: it reports how many records are held and
    // copies none.
    if (!pCount || capacity < 0 || (capacity > 0 && !records)) return Fail(ERROR_INVALID_PARAMETER);
    return ReadControl(hwnd, [&](ControlState& c) {
        const LONG n = capacity == 0 ? c.historyCount : std::min(capacity, c.historyCount);
        // The last n records, oldest first.
        const LONG first = (c.historyNext - n + TestOnlySourceHistoryCapacity) % TestOnlySourceHistoryCapacity;
        // The start index steps back n places from the next write position. In a ring of 4 with
        // the next write at 1 and n = 3, first is (1 - 3 + 4) % 4 = 2, so slots 2, 3 and 0 are
        // copied. Adding the capacity keeps the left side from going negative, since n never
        // exceeds it.
        for (LONG i = 0; i < n && capacity > 0; ++i)
            records[i] = c.history[(first + i) % TestOnlySourceHistoryCapacity];
        *pCount = n;
    });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagFailNextControlCreations(LONG count) {
    // A count of 0 is accepted and cancels failures still pending; a new count replaces the old
    // one and is not added to it.
    if (count < 0) return Fail(ERROR_INVALID_PARAMETER);
    return ReadState([&](State& s) { s.failCreations = count; });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagFailNextTransforms(LONG count) {
    if (count < 0) return Fail(ERROR_INVALID_PARAMETER);
    return ReadState([&](State& s) { s.failTransforms = count; });
}

extern "C" __declspec(dllexport) BOOL WINAPI
    TestOnlyMagGetPaintHistory(HWND hwnd, TestOnlySourceRecord* records, LONG capacity, LONG* pCount) {
    if (!pCount || capacity < 0 || (capacity > 0 && !records)) return Fail(ERROR_INVALID_PARAMETER);
    return ReadControl(hwnd, [&](ControlState& c) {
        const LONG n = capacity == 0 ? c.paintsCount : std::min(capacity, c.paintsCount);
        // The same ring arithmetic as for the source history, on the separate ring of paints.
        const LONG first = (c.paintsNext - n + TestOnlyPaintHistoryCapacity) % TestOnlyPaintHistoryCapacity;
        for (LONG i = 0; i < n && capacity > 0; ++i) records[i] = c.paints[(first + i) % TestOnlyPaintHistoryCapacity];
        *pCount = n;
    });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagClearSourceHistory(HWND hwnd) {
    return ReadControl(hwnd, [&](ControlState& c) {
        // Resetting the position and count is enough, as readers copy no more than the count
        // allows. The ring of paints and the source itself stay.
        c.historyNext = 0;
        c.historyCount = 0;
    });
}

extern "C" __declspec(dllexport) BOOL WINAPI
    TestOnlyMagGetFullscreenHistory(TestOnlyFullscreenRecord* records, LONG capacity, LONG* pCount) {
    if (!pCount || capacity < 0 || (capacity > 0 && !records)) return Fail(ERROR_INVALID_PARAMETER);
    return ReadState([&](State& s) {
        const LONG n = capacity == 0 ? s.fullscreenHistoryCount : std::min(capacity, s.fullscreenHistoryCount);
        const LONG first = (s.fullscreenHistoryNext - n + TestOnlyFullscreenHistoryCapacity) %
                           TestOnlyFullscreenHistoryCapacity;
        for (LONG i = 0; i < n && capacity > 0; ++i)
            records[i] = s.fullscreenHistory[(first + i) % TestOnlyFullscreenHistoryCapacity];
        *pCount = n;
    });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagClearFullscreenHistory(void) {
    return ReadState([&](State& s) {
        s.fullscreenHistoryNext = 0;
        s.fullscreenHistoryCount = 0;
    });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagGetColorEffectSetCount(HWND hwnd, LONG* pCount) {
    if (!pCount) return Fail(ERROR_INVALID_PARAMETER);
    // A null handle asks for the full-screen counter, which MagUninitialize does not reset, so
    // compare it with an earlier reading.
    if (hwnd == nullptr) return ReadState([&](State& s) { *pCount = s.fullscreenColorEffectSets; });
    return ReadControl(hwnd, [&](ControlState& c) { *pCount = c.colorEffectSets; });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagFailNextInitialize(LONG count, DWORD error) {
    if (count < 0) return Fail(ERROR_INVALID_PARAMETER);
    return ReadState([&](State& s) {
        s.failInitializeCount = count;
        s.failInitializeError = error;
    });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagDelayNextWindowSource(POINT origin, DWORD ms) {
    // Arms one delay for the next source whose left and top equal origin; ms = 0 disarms it.
    return ReadState([&](State& s) {
        s.slowSource = origin;
        s.slowSourceMs = ms;
    });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagSetUIAccess(BOOL hasUIAccess) {
    return ReadState([&](State& s) { s.uiAccess = hasUIAccess ? TRUE : FALSE; });
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagSetMagnifierClassMissing(BOOL missing) {
    auto& s = State::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    // Already initialised: the class goes or comes now (it cannot go while controls exist).
    if (s.initCount > 0 && missing && s.magnifierClassRegistered) {
        // A refusal returns before the switch is stored, so the switch and the registered class
        // stay in step.
        if (!magstub::UnregisterMagnifierClass(dllInstance)) return FALSE;
        s.magnifierClassRegistered = false;
    } else if (s.initCount > 0 && !missing && !s.magnifierClassRegistered) {
        if (!magstub::RegisterMagnifierClass(dllInstance)) return FALSE;
        s.magnifierClassRegistered = true;
    }
    // While uninitialised nothing else happens: the next MagInitialize looks at the switch.
    s.magnifierClassMissing = missing ? TRUE : FALSE;
    return TRUE;
}

extern "C" __declspec(dllexport) BOOL WINAPI TestOnlyMagGetFullscreenWindow(HWND* pWindow) {
    if (!pWindow) return Fail(ERROR_INVALID_PARAMETER);
    *pWindow = magstub::FullscreenPainterWindow();
    // Succeeds with a null window while the painter is not running, so callers must check the
    // handle as well as the result.
    return TRUE;
}
