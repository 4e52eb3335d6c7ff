#define KIVO_BUILDING
#include "../include/kivo.h"

#include <memory>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "kivo_manager.h"
#include "log.h"
#include "logic/text.h"

static_assert(sizeof(bool) == 1, "the interface passes one-byte truth values");
static_assert(sizeof(MAGCOLOREFFECT) == 25 * sizeof(float), "MAGCOLOREFFECT is 25 floats");

namespace {

HINSTANCE moduleInstance = nullptr;

// The manager slot. The host does not call KIVOInit or KIVOTerminate concurrently with other
// exports, and nothing else reads it.
struct ManagerSlot {
    std::unique_ptr<KIVOManager> manager;

    ~ManagerSlot() {
        // Unloaded without KIVOTerminate: joining threads from the loader's detach
        // notification would deadlock, so a running manager is left to the process's end.
        (void)manager.release();
    }
};

ManagerSlot& GetManager() {
    static ManagerSlot slot;
    return slot;
}

KIVOManager* current() { return GetManager().manager.get(); }

std::string& settingsPath() {
    static std::string path;
    return path;
}

// No exception leaves the library: a failure inside an export is logged and the export returns
// its documented result.
template <typename Call>
void guarded(const char* what, Call&& call) noexcept {
    try {
        call();
    } catch (const std::exception& e) {
        LOG_ERROR("{} failed with: {}", what, e.what());
    } catch (...) {
        LOG_ERROR("{} failed with: an unknown exception", what);
    }
}

// Runs `call` on one of the manager's worker threads; the manager waits for them before it goes.
template <typename Call>
void runOnWorker(KIVOManager* manager, const char* what, Call call) {
    try {
        manager->StartWorker(
            [manager, what, call = std::move(call)]() mutable { guarded(what, [&] { call(*manager); }); });
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to start a worker thread: {}", e.what());
    }
}

// While a manager exists the library holds a reference to its own module: its hook procedure
// and threads run in this code, so a host that unloads it without KIVOTerminate must not unmap it.
class ModulePin {
public:
    void Hold() {
        if (held != nullptr) return;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&moduleInstance),
                                &held)) {
            LOG_WARN("GetModuleHandleEx failed with {}", GetLastError());
            held = nullptr;
        }
    }
    // Only from an export the host called, so the host's own reference keeps the code mapped.
    void Release() {
        if (held != nullptr) FreeLibrary(std::exchange(held, nullptr));
    }

private:
    HMODULE held = nullptr;
};

ModulePin& modulePin() {
    static ModulePin pin;
    return pin;
}

}  // namespace

HINSTANCE ModuleInstance() { return moduleInstance; }

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) moduleInstance = instance;
    return TRUE;
}

extern "C" {

void SetupLogging(void) {
    try {
        logging::Setup();
    } catch (const std::exception& e) {
        std::cerr << "Log initialization failed: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Log initialization failed" << std::endl;
    }
}

bool IsReleaseBuild(void) { return true; }

bool KIVOInit(void) {
    bool initialised = false;
    guarded("KIVOInit", [&] {
        auto& slot = GetManager();
        auto fresh = std::make_unique<KIVOManager>();
        std::unique_ptr<KIVOManager> previous = std::exchange(slot.manager, std::move(fresh));
        // A manager that was never terminated is stopped before it is destroyed.
        previous.reset();
        modulePin().Hold();
        try {
            current()->Init();
        } catch (...) {
            // A manager that could not start is stopped and taken out of the slot.
            std::unique_ptr<KIVOManager> failed = std::move(slot.manager);
            failed.reset();
            modulePin().Release();
            throw;
        }
        initialised = true;
    });
    return initialised;
}

void KIVOHello(void) {
    guarded("KIVOHello", [] { KIVOManager::Hello(); });
}

void KIVOTerminate(void) {
    guarded("KIVOTerminate", [] {
        auto& slot = GetManager();
        KIVOManager* manager = current();
        if (manager == nullptr) return;
        manager->Shutdown();
        std::unique_ptr<KIVOManager> stopped = std::move(slot.manager);
        stopped.reset();
        modulePin().Release();
    });
}

void KIVOIncreaseMagnification(void) {
    guarded("KIVOIncreaseMagnification", [] {
        if (auto* m = current()) m->IncreaseMagnification();
    });
}

void KIVODecreaseMagnification(void) {
    guarded("KIVODecreaseMagnification", [] {
        if (auto* m = current()) m->DecreaseMagnification();
    });
}

void KIVOSetColorScheme(const MAGCOLOREFFECT* effect) {
    if (effect == nullptr) return;
    const MAGCOLOREFFECT copy = *effect;
    guarded("KIVOSetColorScheme", [&] {
        if (auto* m = current()) m->SetColorScheme(copy);
    });
}

void KIVOSwitchMagnificationWindow(void) {
    guarded("KIVOSwitchMagnificationWindow", [] {
        if (auto* m = current()) m->SwitchMagnificationWindow();
    });
}

void KIVOResizeMagnificationWindows(bool grow) {
    guarded("KIVOResizeMagnificationWindows", [grow] {
        if (auto* m = current()) {
            runOnWorker(m, "ResizeMagnificationWindows",
                        [grow](KIVOManager& manager) { manager.ResizeMagnificationWindows(grow); });
        }
    });
}

void KIVOSetTrackingRectangle(LONG left, LONG top, LONG right, LONG bottom, bool keepLensInPlace, const char* source) {
    guarded("KIVOSetTrackingRectangle", [&] {
        if (auto* m = current())
            m->SetTrackingRectangle(RECT{left, top, right, bottom}, keepLensInPlace, source ? source : "");
    });
}

void KIVOConfigUpdate(const char* settingsFilePath) {
    guarded("KIVOConfigUpdate", [&] {
        settingsPath() = settingsFilePath != nullptr ? settingsFilePath : "";
        if (auto* m = current()) {
            m->RequestConfigUpdate(settingsPath());
            runOnWorker(m, "ConfigUpdate", [](KIVOManager& manager) { manager.ApplyRequestedConfig(); });
        }
    });
}

void KIVOSetHighlighterFocus(LONG left, LONG top, LONG right, LONG bottom) {
    guarded("KIVOSetHighlighterFocus", [&] {
        if (auto* m = current()) m->Highlighter().focusRect.Store(RECT{left, top, right, bottom});
    });
}

void KIVOSetHighlighterNavigator(LONG left, LONG top, LONG right, LONG bottom) {
    guarded("KIVOSetHighlighterNavigator", [&] {
        if (auto* m = current()) m->Highlighter().navigatorRect.Store(RECT{left, top, right, bottom});
    });
}

void KIVOSetHighlighterBrowseMode(LONG left, LONG top, LONG right, LONG bottom) {
    guarded("KIVOSetHighlighterBrowseMode", [&] {
        if (auto* m = current()) m->Highlighter().browseModeRect.Store(RECT{left, top, right, bottom});
    });
}

void KIVOSetHighlighterFocusNavigator(LONG left, LONG top, LONG right, LONG bottom) {
    guarded("KIVOSetHighlighterFocusNavigator", [&] {
        if (auto* m = current()) m->Highlighter().focusNavigatorRect.Store(RECT{left, top, right, bottom});
    });
}

}  // extern "C"

// The overlay-only family: the highlighter overlay without magnification, with objects of its
// own. The host does not call OverlaySingleSetup or OverlaySingleTerminate concurrently with
// any other call of this family.
namespace {

struct SingleOverlay {
    std::unique_ptr<Overlay> overlay;              // singleOverlay
    std::unique_ptr<HighlighterPlus> highlighter;  // singleHighlighter
    std::unique_ptr<ConfigManager> configManager;  // singleConfigManager, kept after terminate

    ~SingleOverlay() {
        // Unloaded without OverlaySingleTerminate: joining the overlay thread from the loader's
        // detach notification would deadlock, so a running overlay is left to the process's end.
        if (overlay) {
            (void)overlay.release();
            (void)highlighter.release();
        }
    }
};

SingleOverlay& single() {
    static SingleOverlay state;
    return state;
}

void stopSingleOverlay() {
    auto& s = single();
    if (s.overlay) s.overlay->Stop();
    s.highlighter.reset();
    s.overlay.reset();
}

}  // namespace

extern "C" {

void OverlaySingleSetup(void) {
    try {
        // A setup without a terminate before it: the running overlay is stopped first.
        stopSingleOverlay();
        auto& s = single();
        s.overlay = std::make_unique<Overlay>();
        s.highlighter = std::make_unique<HighlighterPlus>();
        s.configManager = std::make_unique<ConfigManager>();
        s.configManager->SetCallback([](const nlohmann::json& settings) {
            if (Overlay* overlay = single().overlay.get()) {
                for (RenderComponent* component : overlay->Components()) component->ConfigUpdate(settings);
            }
        });
        s.overlay->AddComponent(s.highlighter.get());
        s.overlay->Start(GetModuleHandleW(nullptr));
    } catch (const std::exception& e) {
        LOG_ERROR("OverlaySingleSetup failed with: {}", e.what());
    }
}

void OverlaySingleTerminate(void) { stopSingleOverlay(); }

void OverlaySingleConfigUpdate(const char* settingsFilePath) {
    auto& s = single();
    if (!s.configManager || settingsFilePath == nullptr) return;
    try {
        s.configManager->CheckForUpdates(ToPath(settingsFilePath));
    } catch (const std::exception& e) {
        LOG_ERROR("OverlaySingleConfigUpdate failed with: {}", e.what());
    }
}

void OverlaySingleSetHighlighterFocus(LONG left, LONG top, LONG right, LONG bottom) {
    if (auto& h = single().highlighter) h->focusRect.Store(RECT{left, top, right, bottom});
}

void OverlaySingleSetHighlighterNavigator(LONG left, LONG top, LONG right, LONG bottom) {
    if (auto& h = single().highlighter) h->navigatorRect.Store(RECT{left, top, right, bottom});
}

void OverlaySingleSetHighlighterBrowseMode(LONG left, LONG top, LONG right, LONG bottom) {
    if (auto& h = single().highlighter) h->browseModeRect.Store(RECT{left, top, right, bottom});
}

void OverlaySingleSetHighlighterFocusNavigator(LONG left, LONG top, LONG right, LONG bottom) {
    if (auto& h = single().highlighter) h->focusNavigatorRect.Store(RECT{left, top, right, bottom});
}

}  // extern "C"
