#pragma once
// Loads kivo.dll the way a host does, with LoadLibrary and GetProcAddress, and gives the tests
// its exports, its log file and a few views of the process (threads, windows).
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "include/kivo.h"

struct KivoLibrary {
    HMODULE module = nullptr;
    KIVOVoidFn SetupLogging = nullptr;
    KIVOBoolFn IsReleaseBuild = nullptr;
    KIVOBoolFn KIVOInit = nullptr;
    KIVOVoidFn KIVOHello = nullptr;
    KIVOVoidFn KIVOTerminate = nullptr;
    KIVOVoidFn KIVOIncreaseMagnification = nullptr;
    KIVOVoidFn KIVODecreaseMagnification = nullptr;
    KIVOSetColorSchemeFn KIVOSetColorScheme = nullptr;
    KIVOVoidFn KIVOSwitchMagnificationWindow = nullptr;
    KIVOResizeFn KIVOResizeMagnificationWindows = nullptr;
    KIVOSetTrackingRectangleFn KIVOSetTrackingRectangle = nullptr;
    KIVOConfigUpdateFn KIVOConfigUpdate = nullptr;
    KIVOSetRectFn KIVOSetHighlighterFocus = nullptr;
    KIVOSetRectFn KIVOSetHighlighterNavigator = nullptr;
    KIVOSetRectFn KIVOSetHighlighterBrowseMode = nullptr;
    KIVOSetRectFn KIVOSetHighlighterFocusNavigator = nullptr;
    KIVOVoidFn OverlaySingleSetup = nullptr;
    KIVOVoidFn OverlaySingleTerminate = nullptr;
    KIVOConfigUpdateFn OverlaySingleConfigUpdate = nullptr;
    KIVOSetRectFn OverlaySingleSetHighlighterFocus = nullptr;
    KIVOSetRectFn OverlaySingleSetHighlighterNavigator = nullptr;
    KIVOSetRectFn OverlaySingleSetHighlighterBrowseMode = nullptr;
    KIVOSetRectFn OverlaySingleSetHighlighterFocusNavigator = nullptr;

    // Loads the library; every export must resolve.
    static KivoLibrary& Get();
};

// A fresh temporary directory, made the process's temporary directory, so each test program
// gets its own log file.
std::filesystem::path UseOwnTempDirectory(const std::string& name);

// The log files kivo wrote into `directory`.
std::vector<std::filesystem::path> LogFiles(const std::filesystem::path& directory);
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Waits (pumping this thread's messages) until `text` appears in the file or the time runs out.
bool WaitForText(const std::filesystem::path& file, const std::string& text, int timeoutMs = 30000);

std::size_t ThreadCount();
// Handles this process holds.
std::size_t HandleCount();
std::vector<HWND> TopLevelWindowsOfClass(const wchar_t* className);

// The "crosshair" and "highlighter-plus" members of "kivo", with every key, both switched off.
std::string DisabledOverlaySettings();

// Settings with every key of the library, for `windows` host windows in `mode`.
std::string Settings(const std::string& mode, int windows = 1, const std::string& engine = "multiwindow");
