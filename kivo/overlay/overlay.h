#pragma once
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "detail/d2d_renderer.h"
#include "../platform/win_handles.h"
#include "detail/overlay_window.h"
#include "logic/overlay_settings.h"
#include "logic/shared_value.h"

class Overlay;

// Something the overlay draws every frame. Settings arrive on the thread that applies them,
// frames on the overlay thread.
class RenderComponent {
public:
    virtual void ConfigUpdate(const nlohmann::json& settings) = 0;
    virtual void Render(Overlay& overlay) = 0;

protected:
    ~RenderComponent() = default;
};

// Long lines through the mouse pointer across the whole overlay.
// Hand-over: the settings travel as one record under the record's own small lock; a frame
// copies the record once and draws from the copy.
class Crosshair final : public RenderComponent {
public:
    void ConfigUpdate(const nlohmann::json& settings) override;
    void Render(Overlay& overlay) override;

    CrosshairSettings Settings() const { return settings.Load(); }

private:
    Shared<CrosshairSettings> settings;
};

using SharedRect = Shared<RECT>;

// Up to four outlined rectangles around screen areas that the host reports.
// Hand-over: the settings (the switch and the four styles) travel as one record, and each
// rectangle as its four values, each under its own small lock; a frame copies each once.
class HighlighterPlus final : public RenderComponent {
public:
    void ConfigUpdate(const nlohmann::json& settings) override;
    void Render(Overlay& overlay) override;

    HighlighterSettings Settings() const { return settings.Load(); }

    // Written by the host's threads; all four values -1 hide that highlighter.
    SharedRect focusRect, navigatorRect, browseModeRect, focusNavigatorRect;

private:
    Shared<HighlighterSettings> settings;
};

// Runs the overlay thread: it owns the overlay window and the Direct2D renderer and redraws
// every component about every 10 ms.
class Overlay {
public:
    Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;
    ~Overlay();

    // Components are registered before Start; the list does not change while the thread runs.
    void AddComponent(RenderComponent* component) { components.push_back(component); }
    const std::vector<RenderComponent*>& Components() const { return components; }

    void Start(HINSTANCE instance);
    // Asks the overlay thread to end and returns at once, so that the caller can take down other
    // windows while the overlay destroys its own.
    void RequestStop();
    // Joins the overlay thread and releases the Direct2D objects. Not from the overlay thread.
    void Stop();

    // For components, during a frame.
    detail::overlay::OverlayWindow& Window() { return window; }
    detail::overlay::D2DRenderer& Renderer() { return renderer; }

    // One frame: re-creation after a display change, then every component; cleared, drawn and
    // presented only when it differs from the last frame presented. The render target is made
    // for the first frame that draws something; while it cannot be made, frames are skipped and
    // it is tried again after a pause. Returns whether the frame was presented. On the thread
    // that owns the window.
    bool DrawFrame();

private:
    void run();
    bool init();
    void recreate();
    void recordFrame();
    // Waits until the next frame is due, a message arrives or a stop is asked for; handles the
    // messages.
    void waitForNextFrame(std::chrono::steady_clock::time_point nextFrame);

    detail::overlay::OverlayWindow window;
    detail::overlay::D2DRenderer renderer;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> recreateRequested{false};
    HINSTANCE instance = nullptr;
    std::vector<RenderComponent*> components;

    // Lets RequestStop cut the pause between frames short (auto-reset event).
    UniqueKernelHandle wake;

    // Without a render target no frame is drawn; re-creation is tried again after a pause that
    // doubles up to a minute, and at once on a display change.
    std::chrono::steady_clock::time_point nextTargetRetry{};
    std::chrono::milliseconds targetRetryPause{1000};
};
