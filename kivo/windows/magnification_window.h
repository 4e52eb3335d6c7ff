#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logic/glide_runner.h"
#include "modules/color_scheme/color_scheme_module.h"
#include "modules/magnification/normal_magnification.h"
#include "logic/panning.h"
#include "window_base.h"

// One magnifier control inside a host window: shows its source, magnified, and moves that
// source inside its panning area after the pointer (at once) and the host's tracking rectangles
// (gliding, on a worker thread of its own).
class MagnificationWindow : public WindowBase {
public:
    MagnificationWindow(HINSTANCE instance, RECT windowRect, HWND parent, RECT source, RECT panning);
    ~MagnificationWindow() override;

    void Create() override;
    void Destroy() override;

    void ConfigUpdate(const nlohmann::json& settings, std::size_t hostIndex, std::size_t windowIndex,
                      const std::vector<MONITORINFOEXW>& monitors);
    void OnMouseMove(LONG x, LONG y);
    void LerpToFocusRectangle(RECT target, bool keepLensInPlace, const std::string& source);
    // Recomputes the source around `centre` for the current geometry and zoom, and repaints.
    void UpdateSource();
    // Invalidates the control so it repaints its source.
    void UpdateWindow();
    void SetBitmapSmoothing(bool on);

    // Blocks until creation has ended: true when the control exists. When creation failed, or
    // the window was destroyed before it was created, waiting operations return at once and do
    // nothing.
    bool WaitCreated() const;
    // Whether the control exists now (without waiting).
    bool IsCreated() const;

    // Whether the control exists and (x, y) lies in its panning area, edges included.
    bool PansOver(LONG x, LONG y) const;
    // The screen point the view is centred on, moved off the panning area's right and bottom
    // edges: PansOver counts them as inside, but they are the first column and row of a display
    // beyond. A view that followed the pointer across the seam between two displays may be
    // centred there.
    POINT CentreOnItsDisplay() const;
    // The window rectangle, relative to the host window.
    RECT Rect() const;
    // Moves the control to `r` (relative to the host window); the caller then updates the source.
    void MoveTo(RECT r);
    // Glides the zoom level from where it is to `level`, along with a glide again towards the last
    // glide's target.
    void GlideToLevel(float level);

    HWND parent;
    ColorSchemeModule colorScheme;
    std::unique_ptr<MagnificationModule> zoom = std::make_unique<MagnificationModule>();
    std::atomic<bool> smoothMagnification{false};
    std::atomic<float> targetLevel{1.0f};
    std::atomic<float> startLevel{1.0f};
    // The "magnification-level" last applied from the settings: a zoom step stays until the
    // settings name a different level, also across a rebuild of the layout.
    std::atomic<float> configuredLevel{1.0f};

private:
    // What the glides of `glide` do here (GlideRunner::Steps).
    geometry::Point glideStart();
    bool glideStep(geometry::Point point, float t);
    void glideEnded(bool cancelled);
    // The body of UpdateSource, for callers that know the control exists.
    void applySource();
    // Computes and sets the source for (x, y) with `boundary`; sourceLock must be held.
    void panTo(LONG x, LONG y, float boundary);
    void setSourceArea(RECT r);
    void moveWindow(const RECT& r);
    float mouseBoundary() const;

    std::atomic<int32_t> destroyed{0};
    std::atomic<int32_t> created{0};
    // The control's handle for the threads other than the magnification thread.
    std::atomic<HWND> control{nullptr};
    // A zoom glide has not reached its level yet: should smooth magnification be turned off
    // meanwhile, the next step takes the level there at once.
    std::atomic<bool> levelGliding{false};
    // Guards the geometry: the window's rectangle (rectUnderLock), `sourceRect`, `panningArea`, `centre`, `configuredRect` and
    // `boundaries`. Held while the source is computed and handed to the platform, so the pointer,
    // a glide, a zoom step and a settings update never see each other's half-written values.
    // Whoever holds it may make cross-thread calls on the control (the magnification thread
    // takes it only in Create, before anyone else may use the window).
    mutable std::mutex sourceLock;
    RECT sourceRect;
    RECT panningArea;
    POINT centre;
    std::atomic<bool> resizingLens{false};
    RECT configuredRect;
    int32_t panningMonitorIndex = -1;
    bool bitmapSmoothing = false;
    std::atomic<bool> qualityMode{false};
    std::atomic<bool> trackToMouse{true};
    std::atomic<float> currentBoundary{0.5f};
    panning::Boundaries boundaries{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    std::atomic<bool> alignCentre{false};
    std::atomic<int32_t> mouseTimeout{0};
    // Steady-clock nanoseconds of the last mouse move that moved the view.
    std::atomic<int64_t> lastMouseMove{0};
    // Glides on a worker thread of its own. Its lock comes before `sourceLock` (glide_runner.h).
    GlideRunner glide;
};
