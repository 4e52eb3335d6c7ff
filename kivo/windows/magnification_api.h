#pragma once
// The Magnification API as this library calls it. mingw-w64's <magnification.h> has the
// matrix types but no function declarations, so they are declared here with the system's
// signatures. The two bitmap-smoothing entry points are looked up at run time, as they are
// missing from older systems.
#include <windows.h>
#include <magnification.h>

#define WC_MAGNIFIER L"Magnifier"
#define MS_SHOWMAGNIFIEDCURSOR 0x0001L
#define MS_CLIPAROUNDCURSOR 0x0002L
#define MS_INVERTCOLORS 0x0004L

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KIVO_MAGAPI
#define KIVO_MAGAPI __declspec(dllimport)
#endif

KIVO_MAGAPI BOOL WINAPI MagInitialize(void);
KIVO_MAGAPI BOOL WINAPI MagUninitialize(void);
KIVO_MAGAPI BOOL WINAPI MagShowSystemCursor(BOOL fShowCursor);
KIVO_MAGAPI BOOL WINAPI MagSetWindowSource(HWND hwnd, RECT rect);
KIVO_MAGAPI BOOL WINAPI MagGetWindowSource(HWND hwnd, RECT* pRect);
KIVO_MAGAPI BOOL WINAPI MagSetWindowTransform(HWND hwnd, PMAGTRANSFORM pTransform);
KIVO_MAGAPI BOOL WINAPI MagGetWindowTransform(HWND hwnd, PMAGTRANSFORM pTransform);
KIVO_MAGAPI BOOL WINAPI MagSetColorEffect(HWND hwnd, PMAGCOLOREFFECT pEffect);
KIVO_MAGAPI BOOL WINAPI MagGetColorEffect(HWND hwnd, PMAGCOLOREFFECT pEffect);
KIVO_MAGAPI BOOL WINAPI MagSetFullscreenTransform(float magLevel, int xOffset, int yOffset);
KIVO_MAGAPI BOOL WINAPI MagGetFullscreenTransform(float* pMagLevel, int* pxOffset, int* pyOffset);
KIVO_MAGAPI BOOL WINAPI MagSetInputTransform(BOOL fEnabled, const RECT* pRectSource, const RECT* pRectDest);
KIVO_MAGAPI BOOL WINAPI MagGetInputTransform(BOOL* pfEnabled, RECT* pRectSource, RECT* pRectDest);
KIVO_MAGAPI BOOL WINAPI MagSetFullscreenColorEffect(PMAGCOLOREFFECT pEffect);
KIVO_MAGAPI BOOL WINAPI MagGetFullscreenColorEffect(PMAGCOLOREFFECT pEffect);

#ifdef __cplusplus
}
#endif

// Optional entry points, resolved with GetProcAddress.
using MagSetLensUseBitmapSmoothingFn = BOOL(WINAPI*)(HWND, BOOL);
using MagSetFullscreenUseBitmapSmoothingFn = BOOL(WINAPI*)(BOOL);

// The entry point `name` of the magnification.dll already loaded; nullptr where it has none.
template <typename Function>
Function OptionalMagnificationEntry(const char* name) {
    const HMODULE module = GetModuleHandleW(L"magnification.dll");
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The optional smoothing entry points, looked up once per process.
inline MagSetLensUseBitmapSmoothingFn LensSmoothingEntry() {
    static const auto function =
        OptionalMagnificationEntry<MagSetLensUseBitmapSmoothingFn>("MagSetLensUseBitmapSmoothing");
    return function;
}
inline MagSetFullscreenUseBitmapSmoothingFn FullscreenSmoothingEntry() {
    static const auto function =
        OptionalMagnificationEntry<MagSetFullscreenUseBitmapSmoothingFn>("MagSetFullscreenUseBitmapSmoothing");
    return function;
}
