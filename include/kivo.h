/* kivo: screen magnifier library for assistive-technology hosts.
 *
 * Every function has C linkage and the C calling convention (cdecl) and is exported under its
 * plain name. Strings are NUL-terminated in the system code page. Only KIVOInit reports a
 * result; failures inside the library are written to its log. */
#ifndef KIVO_H
#define KIVO_H

#include <windows.h>
#include <magnification.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#ifdef KIVO_BUILDING
#define KIVO_API __declspec(dllexport)
#else
#define KIVO_API __declspec(dllimport)
#endif

KIVO_API void __cdecl SetupLogging(void);
KIVO_API bool __cdecl IsReleaseBuild(void);
KIVO_API bool __cdecl KIVOInit(void);
KIVO_API void __cdecl KIVOHello(void);
KIVO_API void __cdecl KIVOTerminate(void);
KIVO_API void __cdecl KIVOIncreaseMagnification(void);
KIVO_API void __cdecl KIVODecreaseMagnification(void);
KIVO_API void __cdecl KIVOSetColorScheme(const MAGCOLOREFFECT* effect);
KIVO_API void __cdecl KIVOSwitchMagnificationWindow(void);
KIVO_API void __cdecl KIVOResizeMagnificationWindows(bool grow);
KIVO_API void __cdecl KIVOSetTrackingRectangle(LONG left, LONG top, LONG right, LONG bottom, bool keepLensInPlace,
                                               const char* source);
KIVO_API void __cdecl KIVOConfigUpdate(const char* settingsFilePath);
KIVO_API void __cdecl KIVOSetHighlighterFocus(LONG left, LONG top, LONG right, LONG bottom);
KIVO_API void __cdecl KIVOSetHighlighterNavigator(LONG left, LONG top, LONG right, LONG bottom);
KIVO_API void __cdecl KIVOSetHighlighterBrowseMode(LONG left, LONG top, LONG right, LONG bottom);
KIVO_API void __cdecl KIVOSetHighlighterFocusNavigator(LONG left, LONG top, LONG right, LONG bottom);

/* The highlighter overlay alone, without magnification: OverlaySingleSetup, then settings files
 * and rectangles from any thread, then OverlaySingleTerminate; the cycle may be repeated. Each
 * setup starts with every highlighter disabled until settings are applied again. */
KIVO_API void __cdecl OverlaySingleSetup(void);
KIVO_API void __cdecl OverlaySingleTerminate(void);
KIVO_API void __cdecl OverlaySingleConfigUpdate(const char* settingsFilePath);
KIVO_API void __cdecl OverlaySingleSetHighlighterFocus(LONG left, LONG top, LONG right, LONG bottom);
KIVO_API void __cdecl OverlaySingleSetHighlighterNavigator(LONG left, LONG top, LONG right, LONG bottom);
KIVO_API void __cdecl OverlaySingleSetHighlighterBrowseMode(LONG left, LONG top, LONG right, LONG bottom);
KIVO_API void __cdecl OverlaySingleSetHighlighterFocusNavigator(LONG left, LONG top, LONG right, LONG bottom);

/* Pointer types for hosts that load the library with LoadLibrary/GetProcAddress. */
typedef void(__cdecl* KIVOVoidFn)(void);
typedef bool(__cdecl* KIVOBoolFn)(void);
typedef void(__cdecl* KIVOSetColorSchemeFn)(const MAGCOLOREFFECT*);
typedef void(__cdecl* KIVOResizeFn)(bool);
typedef void(__cdecl* KIVOSetTrackingRectangleFn)(LONG, LONG, LONG, LONG, bool, const char*);
typedef void(__cdecl* KIVOConfigUpdateFn)(const char*);
typedef void(__cdecl* KIVOSetRectFn)(LONG, LONG, LONG, LONG);

#ifdef __cplusplus
}
#endif

#endif /* KIVO_H */
