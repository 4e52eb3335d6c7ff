#pragma once
// Read-backs that only this test stand-in of magnification.dll exports, so tests can observe
// state the real API does not report. Each returns FALSE with ERROR_INVALID_PARAMETER for a null
// pointer; the per-control ones return FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that
// is not a "Magnifier" control. They work whether or not MagInitialize was called.
#include <windows.h>

extern "C" {
// One MagSetWindowSource call that succeeded: the rectangle, the control's horizontal factor at
// that moment and the QueryPerformanceCounter value when it was stored. In the paint history,
// `counter` is when the paint ended and `started` when its WM_PAINT began to be handled (for
// source calls both are the same).
struct TestOnlySourceRecord {
    RECT source;
    float level;
    LONGLONG counter;
    LONGLONG started;
};
// How many of the latest calls a control keeps.
enum { TestOnlySourceHistoryCapacity = 4096 };
// How many of the latest paints a control keeps.
enum { TestOnlyPaintHistoryCapacity = 1024 };
// Copies up to `capacity` of the control's latest records, oldest first, into `records` and sets
// `*count` to the number copied (fewer than asked when fewer were kept). `records` may be null
// when `capacity` is 0, to read the count of records kept.
using TestOnlyMagGetSourceHistoryFn = BOOL(WINAPI*)(HWND, TestOnlySourceRecord*, LONG capacity, LONG* count);
// Forgets the control's records.
using TestOnlyMagClearSourceHistoryFn = BOOL(WINAPI*)(HWND);
// Like the source history, for the control's latest paints that showed a picture: the source and
// factor shown and the QueryPerformanceCounter value when the paint ended.
using TestOnlyMagGetPaintHistoryFn = BOOL(WINAPI*)(HWND, TestOnlySourceRecord*, LONG capacity, LONG* count);
// One MagSetFullscreenTransform call that succeeded, with its QueryPerformanceCounter stamp.
struct TestOnlyFullscreenRecord {
    float level;
    int xOffset;
    int yOffset;
    LONGLONG counter;
};
// How many of the latest full-screen transforms are kept (they survive MagUninitialize).
enum { TestOnlyFullscreenHistoryCapacity = 4096 };
// Copies up to `capacity` of the latest full-screen transforms, oldest first, as for the source
// history above.
using TestOnlyMagGetFullscreenHistoryFn = BOOL(WINAPI*)(TestOnlyFullscreenRecord*, LONG capacity, LONG* count);
using TestOnlyMagClearFullscreenHistoryFn = BOOL(WINAPI*)(void);
// How many times MagSetColorEffect succeeded for the control, or, for a null window,
// MagSetFullscreenColorEffect since the process started.
using TestOnlyMagGetColorEffectSetCountFn = BOOL(WINAPI*)(HWND, LONG*);
// The next `count` MagInitialize calls fail with `error` (a test of a platform that refuses).
using TestOnlyMagFailNextInitializeFn = BOOL(WINAPI*)(LONG count, DWORD error);
// The next MagSetWindowSource of a source whose left and top are `origin` returns only `ms`
// milliseconds after it has taken it (a platform call that takes its time); 0 ends it.
using TestOnlyMagDelayNextWindowSourceFn = BOOL(WINAPI*)(POINT origin, DWORD ms);
// Marks the process as having UIAccess (TRUE) or not (FALSE, as at start): without it every
// MagSetInputTransform fails with ERROR_ACCESS_DENIED.
using TestOnlyMagSetUIAccessFn = BOOL(WINAPI*)(BOOL hasUIAccess);
// TRUE: the system has no "Magnifier" class; MagInitialize still succeeds, and creating a
// control fails as CreateWindowExW fails for a class that does not exist. Takes effect at once
// (FALSE when a control still exists); FALSE brings the class back.
using TestOnlyMagSetMagnifierClassMissingFn = BOOL(WINAPI*)(BOOL missing);
// The window that shows full-screen magnification (null before it was first needed).
using TestOnlyMagGetFullscreenWindowFn = BOOL(WINAPI*)(HWND*);
// The flag last given to MagSetLensUseBitmapSmoothing for the control (FALSE initially).
using TestOnlyMagGetLensBitmapSmoothingFn = BOOL(WINAPI*)(HWND, BOOL*);
// The flag last given to MagSetFullscreenUseBitmapSmoothing (FALSE initially).
using TestOnlyMagGetFullscreenBitmapSmoothingFn = BOOL(WINAPI*)(BOOL*);
// The flag last given to MagShowSystemCursor (TRUE initially).
using TestOnlyMagIsSystemCursorShownFn = BOOL(WINAPI*)(BOOL*);
// How many times the control has handled WM_PAINT since it was created.
using TestOnlyMagGetPaintCountFn = BOOL(WINAPI*)(HWND, LONG*);
// Makes the next `count` "Magnifier" windows fail to be created (CreateWindowExW returns null
// with ERROR_NOT_ENOUGH_MEMORY); 0 ends it.
using TestOnlyMagFailNextControlCreationsFn = BOOL(WINAPI*)(LONG count);
// Makes the next `count` MagSetWindowTransform calls fail with ERROR_ACCESS_DENIED (a platform
// that refuses a zoom factor); 0 ends it.
using TestOnlyMagFailNextTransformsFn = BOOL(WINAPI*)(LONG count);
// MagInitialize calls not yet matched by MagUninitialize (0 when uninitialised).
using TestOnlyMagGetInitializeCountFn = BOOL(WINAPI*)(LONG*);
// The CPU time (kernel and user, 100 ns units, as GetThreadTimes gives it) that the thread spent
// painting "Magnifier" controls since the process started: the system's work on a thread of the
// caller, which a benchmark leaves out of the caller's own figure. 0 for a thread that never
// painted one.
using TestOnlyMagGetPaintThreadTimeFn = BOOL(WINAPI*)(DWORD threadId, ULONGLONG* hundredNs);
}
