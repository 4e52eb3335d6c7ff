#pragma once
// Loads kivo.dll the way a host does, with LoadLibrary and GetProcAddress, and gives the tests
// its exports, its log file and a few views of the process (threads, windows).
#include <windows.h>

#include <chrono>
#include <functional>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "include/kivo.h"
#include "tools/kivo-host/library_console.h"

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

inline KivoLibrary& Kivo() { return KivoLibrary::Get(); }

// Settings passed as a host passes them, through files: one request each, then a wait for its
// effect.
// Writes the settings to a new file in this process's temporary directory; returns its path.
std::string WriteSettingsFile(const std::string& settings);
// Waits (pumping this thread's messages) until the library reports that the update from the
// file at `path` ended.
bool WaitForSettingsUpdate(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Passes `path` to KIVOConfigUpdate once and waits until the update from it ended (an earlier
// request for the same path ends the same way).
bool ApplySettingsFile(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Writes the settings to a new file, passes its path to KIVOConfigUpdate once and waits until
// the library reports that the update from that file ended; then, when `applied` is given, until
// it holds. False when either does not come in time. A document is written indented by two.
bool ApplySettings(const std::string& settings, const std::function<bool()>& applied = nullptr,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
bool ApplySettings(const nlohmann::json& settings, const std::function<bool()>& applied = nullptr,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Applies the settings and waits until the library's console shows `text` once more.
bool ApplySettingsAndLog(const std::string& settings, const std::string& text);
bool ApplySettingsAndLog(const nlohmann::json& settings, const std::string& text);
// Waits (pumping this thread's messages) until the library has written `text` to its console
// `count` times since this program started (every record, at once; the log file is flushed at
// errors only; tools/kivo-host/library_console.h).
bool WaitForLog(const std::string& text, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
std::size_t LogCount(const std::string& text);

// A fresh temporary directory, made the process's temporary directory, so each test program
// gets its own log file.
std::filesystem::path UseOwnTempDirectory(const std::string& name);

// The log files kivo wrote into `directory`.
std::vector<std::filesystem::path> LogFiles(const std::filesystem::path& directory);
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Waits (pumping this thread's messages) until `text` appears in the file or the time runs out.
// The library's log file holds records below error level only once an error record flushed it:
// LibraryConsole sees every record at once.
bool WaitForText(const std::filesystem::path& file, const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

// How often `part` occurs in `text`.
std::size_t CountOf(const std::string& text, const std::string& part);

std::size_t ThreadCount();
// Handles this process holds.
std::size_t HandleCount();

// A thread of this process: the module its start address lies in ("kivo", "magnification",
// "msvcrt", "wined3d", ...; "none" outside every module, "unknown" where the system does not
// say) and its description, if
// it set one (Wine's own threads and Direct3D's command thread do).
struct ProcessThread {
    DWORD id = 0;
    std::string module;
    std::string description;
};
std::vector<ProcessThread> ProcessThreads();
// Threads of this process that started in the library or the stand-in (std::thread included:
// both link their runtime statically). Wine starts threads of its own now and then; these are
// not counted. Counts every thread whose start address cannot be read.
std::size_t LibraryThreadCount();
// One line per thread: "id module description", for a failed test's message.
std::string DescribeThreads();
std::vector<HWND> TopLevelWindowsOfClass(const wchar_t* className);
