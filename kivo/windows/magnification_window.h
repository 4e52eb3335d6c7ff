#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logic/follower.h"
#include "logic/glide_runner.h"
#include "modules/color_scheme/color_scheme_module.h"
#include "modules/magnification/normal_magnification.h"
#include "window_base.h"

// One magnifier control inside a host window: shows its source, magnified. How the source
// follows the pointer (at once) and the host's tracking rectangles (gliding, on a worker thread
// of its own) is the follower's (logic/follower.h); this class carries it to the control.
//
// Threads: the magnification thread creates and destroys the control; the settings update, the
// mouse deliveries, the host's commands and the glide worker use it.
// Hand-over between them: `sourceLock` guards the geometry (the window's rectangle, the
// follower, `configuredRect`) and is held from computing a source until the platform has it,
// so the pointer, a glide, a zoom step and a settings update never see each other's half-written
// values. Whoever holds it may make cross-thread calls on the control (the magnification thread
// takes it only in Create, before anyone else may use the window). The other shared values are
// atomics. Lock order: `glide`'s lock, then `sourceLock`.
class MagnificationWindow : public WindowBase {
public:
    // The zoom a rebuilt layout carries over from the one before.
    struct Zoom {
        float level = 1.0f;
        // The "magnification-level" last applied from the settings.
        float configuredLevel = 1.0f;
    };

    // `magnifies` false: the factor stays at 1 whatever is asked (the second half of a split).
    MagnificationWindow(HINSTANCE instance, RECT windowRect, HWND parent, RECT source, RECT panning,
                        bool magnifies = true);
    ~MagnificationWindow() override;

    void Create() override;
    void Destroy() override;

    void ConfigUpdate(const nlohmann::json& settings, std::size_t hostIndex, std::size_t windowIndex,
                      const std::vector<MONITORINFOEXW>& monitors);
    void OnMouseMove(LONG x, LONG y);
    void LerpToFocusRectangle(RECT target, bool keepLensInPlace, const std::string& source);
    // Recomputes the source around the point followed for the current geometry and zoom, and
    // repaints.
    void UpdateSource();
    // Invalidates the control so it repaints its source.
    void UpdateWindow();
    void SetBitmapSmoothing(bool on);

    // A zoom step up or down, then the source around the point followed.
    void ZoomIn();
    void ZoomOut();
    float Level() const { return zoom->GetLevel(); }
    // The host's own colour matrix, until the next settings update.
    void SetColorScheme(const MAGCOLOREFFECT& effect);
    Zoom ZoomToCarry() const { return Zoom{zoom->GetLevel(), configuredLevel.load()}; }
    // Takes over the zoom of the layout before: at once, or gliding with smooth magnification.
    void TakeZoom(const Zoom& carried);

    // Blocks until creation has ended: true when the control exists. When creation failed, or
    // the window was destroyed before it was created, waiting operations return at once and do
    // nothing.
    bool WaitCreated() const;
    // Whether the control exists now (without waiting).
    bool IsCreated() const;

    // Whether the control exists and (x, y) lies in its panning area, edges included.
    bool PansOver(LONG x, LONG y) const;
    // The screen point the view is centred on, kept off the seam to the next display
    // (Follower::CentreOnItsDisplay).
    POINT CentreOnItsDisplay() const;
    // The window rectangle, relative to the host window.
    RECT Rect() const;
    // Moves the control to `r` (relative to the host window); the caller then updates the source.
    void MoveTo(RECT r);

private:
    // Glides the zoom level from where it is to `level`, along with a glide again towards the last
    // glide's target.
    void glideToLevel(float level);
    // What the glides of `glide` do here (GlideRunner::Steps).
    bool glideStep(geometry::Point point, float t);
    void glideEnded(bool cancelled);
    // The body of UpdateSource, for callers that know the control exists.
    void applySource();
    // Hands the follower's source to the platform; sourceLock must be held.
    void showSource();
    // The window's rectangle for this class and for the follower; sourceLock must be held.
    void setRect(const RECT& r);
    void moveWindow(const RECT& r);

    HWND parent;
    ColorSchemeModule colorScheme;
    const std::unique_ptr<MagnificationModule> zoom;
    std::atomic<bool> smoothMagnification{false};
    std::atomic<float> targetLevel{1.0f};
    std::atomic<float> startLevel{1.0f};
    // The "magnification-level" last applied from the settings: a zoom step stays until the
    // settings name a different level, also across a rebuild of the layout.
    std::atomic<float> configuredLevel{1.0f};
    std::atomic<int32_t> destroyed{0};
    std::atomic<int32_t> created{0};
    // The control's handle for the threads other than the magnification thread.
    std::atomic<HWND> control{nullptr};
    // A zoom glide has not reached its level yet: should smooth magnification be turned off
    // meanwhile, the next step takes the level there at once.
    std::atomic<bool> levelGliding{false};
    mutable std::mutex sourceLock;
    following::Follower follower;
    RECT configuredRect;
    std::atomic<bool> resizingLens{false};
    int32_t panningMonitorIndex = -1;
    bool bitmapSmoothing = false;
    std::atomic<bool> qualityMode{false};
    // Glides on a worker thread of its own.
    GlideRunner glide;
};
