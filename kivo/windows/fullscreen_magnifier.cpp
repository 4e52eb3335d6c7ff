/*
 * Magnifies the whole screen with the Windows Magnification API and moves the view after the
 * pointer, tracking rectangles, settings and display changes. The view's state in `follower` and
 * `level` is changed under `sourceLock`, and showSource then hands the resulting area to the
 * platform. Calls that change the magnification go through `magnificationQueue` and are waited
 * for. `created` goes from notCreated through starting to isCreated; the methods that move the
 * view check it under the lock, because Destroy may come in between.
 */
#include "fullscreen_magnifier.h"

#include <optional>
#include <stdexcept>

#include "../threading/address_wait.h"
#include "../log.h"
#include "display_change.h"
#include "logic/fullscreen_view.h"
#include "logic/follower_glides.h"
#include "logic/geometry.h"
#include "magnification_api.h"
#include "logic/magnifier_settings.h"
#include "logic/panning.h"
#include "modules/color_scheme/color_scheme_module.h"
#include "win_geometry.h"

RECT VirtualScreenRect() {
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    // The origin can be negative: with a 1920 wide monitor to the left of an equal primary one,
    // left is -1920, the width 3840 and right 1920.
    return RECT{left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN), top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

FullscreenMagnifier::~FullscreenMagnifier() {
    Destroy(registeredWith);
    // Destroy leaves the registration in place when the magnifier is not running, or when an
    // earlier call passed null or another manager; it must not outlive this object.
    if (registeredWith != nullptr) registeredWith->UnregisterConsumer(this);
}

// Blocks while a start is under way; false means that it failed or that the magnifier is not
// running.
bool FullscreenMagnifier::waitCreated() const { return WaitUntilNot(created, starting) == isCreated; }

void FullscreenMagnifier::Create(HINSTANCE moduleInstance, RECT screen, InputManager& inputManager) {
    if (created.load() == isCreated) return;
    instance = moduleInstance;
    // Like a fresh magnifier window, the first view is centred on the screen.
    const auto centre = geometry::Centre(toRect(screen));
    // Only the first start centres the view; later ones do not place it anew.
    if (!placed) glide.SetTarget(centre);
    {
        std::lock_guard lock(sourceLock);
        follower.SetView(toRect(screen));
        follower.SetPanningArea(toRect(screen));
        if (!placed) follower.PlaceCentre(centre);
        placed = true;
    }
    // From here waitCreated blocks other threads until the start has succeeded or failed.
    created.exchange(starting);
    if (registeredWith == nullptr) {
        inputManager.RegisterConsumer(this);
        registeredWith = &inputManager;
    }
    // The queued call writes this through a reference, which holds because get() returns only
    // after the call has run.
    DWORD refused = 0;
    magnificationQueue
        .Push([this, &refused] {
            if (!MagInitialize()) {
                refused = GetLastError();
                LOG_ERROR("MagInitialize failed with {}", refused);
            }
            // Each start asks the platform anew whether input may follow the view.
            inputTransform = InputTransformState::allowed;
        })
        .get();
    if (refused != 0) {
        // The start is undone and the waiters are woken before the throw; otherwise they would
        // wait on for a start that is over.
        registeredWith->UnregisterConsumer(this);
        registeredWith = nullptr;
        created.exchange(notCreated);
        WakeAllWaiters(created);
        throw std::runtime_error(fmt::format("MagInitialize failed with {}", refused));
    }
    // A freshly initialised platform smooths nothing.
    bitmapSmoothing = false;
    displays.emplace(instance, [this] { onDisplayChange(); });
    created.exchange(isCreated);
    WakeAllWaiters(created);
    // Must follow the change to isCreated: UpdateSource waits out `starting`, and this thread is
    // the one that ends that state.
    UpdateSource();
}

void FullscreenMagnifier::Destroy(InputManager* inputManager) {
    int32_t expected = isCreated;
    // Of several callers one wins the exchange and takes the magnifier down; the others, and calls
    // while nothing runs, return at once.
    if (!created.compare_exchange_strong(expected, notCreated)) return;
    WakeAllWaiters(created);
    if (inputManager != nullptr && registeredWith == inputManager) {
        inputManager->UnregisterConsumer(this);
        registeredWith = nullptr;
    }
    glide.Cancel();
    {
        // An update already handing its origin to the platform finishes first; later ones see
        // that the magnifier is gone.
        std::lock_guard lock(sourceLock);
    }
    // Joins the watcher's thread, which may be in onDisplayChange waiting for `sourceLock`, so the
    // lock must be free here.
    displays.reset();
    magnificationQueue
        .Push([] {
            if (!MagUninitialize()) LOG_ERROR("MagUninitialize failed with {}", GetLastError());
        })
        .wait();
}

void FullscreenMagnifier::UpdateSource() {
    if (!waitCreated()) return;
    std::lock_guard lock(sourceLock);
    if (created.load() != isCreated) return;
    follower.Recentre(level, follower.GlideBoundary());
    showSource();
}

// The caller holds `sourceLock` until the platform has taken the view, so views arrive in the
// order they were computed. Work put on the queue must therefore not take `sourceLock`: it would
// wait for a caller that is waiting for it.
void FullscreenMagnifier::showSource() {
    const RECT area = toWin(follower.Source());
    const float factor = level;
    const RECT screen = toWin(follower.View());
    const auto offsets = fullscreen::TransformOffsets({area.left, area.top}, toRect(screen), factor);
    magnificationQueue
        .Push([this, factor, offsets, area, screen] {
            if (!MagSetFullscreenTransform(factor, offsets.x, offsets.y)) {
                LOG_ERROR("MagSetFullscreenTransform failed with {}", GetLastError());
            }
            setInputTransform(area, screen, factor);
        })
        .wait();
}

// Runs on the queue, as does the reset in Create, so `inputTransform` needs no lock. After a first
// failure has been logged as an error, repeats are only traced; a success sets `allowed` again, so
// the next failure counts as new.
void FullscreenMagnifier::setInputTransform(RECT area, RECT screen, float factor) {
    if (inputTransform == InputTransformState::refused) return;
    const auto source = fullscreen::InputSource({area.left, area.top}, GetSystemMetrics(SM_CXVIRTUALSCREEN),
                                                GetSystemMetrics(SM_CYVIRTUALSCREEN), factor);
    const RECT input{source.left, source.top, source.right, source.bottom};
    if (MagSetInputTransform(TRUE, &input, &screen)) {
        inputTransform = InputTransformState::allowed;
        return;
    }
    // Read before any logging, which could change the thread's last error.
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        // Only a process with UIAccess may route input; an ordinary host never gets it, so the
        // call is not made again until the next start. The view itself is unaffected.
        inputTransform = InputTransformState::refused;
        LOG_WARN("MagSetInputTransform failed with {}: the host process lacks UIAccess, so pen and touch input "
                 "will not follow the magnified view",
                 error);
    } else if (inputTransform == InputTransformState::failing) {
        // Called at every step of the view: the first failure is the news.
        LOG_TRACE("MagSetInputTransform failed with {}", error);
    } else {
        inputTransform = InputTransformState::failing;
        LOG_ERROR("MagSetInputTransform failed with {}", error);
    }
}

void FullscreenMagnifier::OnMouseEvent(UINT message, const MSLLHOOKSTRUCT& event) {
    // Does not wait for a start as UpdateSource does: a pointer move during one is dropped, so
    // mouse input is not held up.
    if (message != WM_MOUSEMOVE || created.load() != isCreated) return;
    std::lock_guard lock(sourceLock);
    if (created.load() != isCreated) return;
    const geometry::Point p{event.pt.x, event.pt.y};
    // Any other outcome leaves the shown area as it is.
    if (follower.Decide(p) != following::PointerMove::followed) return;
    follower.Follow(p, steadyNow(), level);
    showSource();
}

void FullscreenMagnifier::SetTrackingRectangle(RECT rect, const std::string& source) {
    if (!waitCreated()) return;
    std::optional<following::GlideRequest> request;
    {
        std::lock_guard lock(sourceLock);
        // Only the decision is made under the lock; StartRequestedGlide is handed `sourceLock`
        // itself, so it is called with the lock released.
        request = follower.OnTrackingRectangle(toRect(rect), source, steadyNow());
    }
    if (!request) return;
    // Asked again because Destroy may have run since the lock was released.
    if (waitCreated()) following::StartRequestedGlide(glide, sourceLock, follower, *request);
}

bool FullscreenMagnifier::glideStep(geometry::Point point, float t) {
    std::lock_guard lock(sourceLock);
    // A step that comes after Destroy has changed the state must not reach the platform.
    if (created.load() != isCreated) return false;
    // The level glides with smooth magnification. An update may turn that off while a zoom
    // glide runs: the level then goes to its target at once instead of staying short of it.
    level = smoothMagnification.load() ? panning::GlideLevel(level, startLevel, targetLevel, t) : targetLevel.load();
    follower.GlideStep(point, t, level);
    showSource();
    return true;
}

void FullscreenMagnifier::glideEnded() {
    std::lock_guard lock(sourceLock);
    follower.EndGlide();
    // Keeps the start level in step with the level the glide ended at, since glideStep passes it
    // on in the next glide.
    startLevel.store(level);
}

void FullscreenMagnifier::setMagnificationLevel(float factor) {
    targetLevel.store(factor);
    if (smoothMagnification.load()) {
        {
            std::lock_guard lock(sourceLock);
            // A new zoom starts from the level on show: if a glide from 2 to 4 has got to 3 when 6
            // is asked for, the start becomes 3 and the target 6.
            startLevel.store(level);
        }
        if (waitCreated()) glide.StartAgain();
    } else {
        {
            std::lock_guard lock(sourceLock);
            level = factor;
        }
        // Takes `sourceLock` itself, hence the inner block that releases it first.
        UpdateSource();
    }
}

void FullscreenMagnifier::setBitmapSmoothing(bool on) {
    // Must not be null, as the queued call uses it unchecked; ConfigUpdate looks it up before
    // coming here.
    const auto function = FullscreenSmoothingEntry();
    magnificationQueue
        .Push([function, on] {
            if (!function(on ? TRUE : FALSE))
                LOG_TRACE("MagSetFullscreenUseBitmapSmoothing failed with {}", GetLastError());
        })
        .wait();
}

void FullscreenMagnifier::ConfigUpdate(const nlohmann::json& settings) {
    using magnifier_settings::Element;
    if (!waitCreated()) return;
    const auto& kivo = settings.at("kivo");
    const auto& window = Element(kivo.at("windows"), 0);
    const auto& magnifier = Element(window.at("magnification-windows"), 0);

    // Colour effect: set only when the screen shows something else.
    const auto matrix = color_scheme::Read(window);
    // The wait keeps `matrix` alive for the call, which holds a reference to it.
    magnificationQueue.Push([&matrix] { ApplyFullscreenColorScheme(matrix); }).wait();

    // Magnification level, gliding with smooth magnification (the previous update's flag).
    // Compared with the level the view is at or gliding to.
    const float factor = magnifier_settings::ReadFloat(magnifier.at("magnification-level"));
    // During a glide from 1 to 2 an update that says 2 again starts nothing new, though `level`
    // may still be 1.5.
    if (factor != targetLevel.load()) {
        if (!fullscreen::IsUsableLevel(factor)) {
            LOG_WARN("Ignoring magnification level {} at kivo.windows.0.magnification-windows.0: full-screen "
                     "magnification needs a level from 1 to 4096",
                     factor);
        } else {
            setMagnificationLevel(factor);
        }
    }

    // Globals, applied together once all of them have been read.
    const int32_t speed = magnifier_settings::ReadInt32(kivo.at("lerping-speed"));
    // A missing key throws before any of the globals has changed; a colour effect and level
    // handled above stay in force.
    const bool smooth = kivo.at("smooth-magnification").get<bool>();
    const bool smoothing = kivo.at("bitmap-smoothing").get<bool>();
    const auto tracking = magnifier_settings::ReadTracking(kivo.at("tracking"));
    glide.SetSpeed(speed);
    smoothMagnification.store(smooth);
    {
        std::lock_guard lock(sourceLock);
        follower.SetSettings(tracking);
    }
    // The only platform call among them comes last, once everything else is in force.
    if (smoothing != bitmapSmoothing) {
        if (FullscreenSmoothingEntry() == nullptr) {
            LOG_ERROR("Unable to find address of MagSetFullscreenUseBitmapSmoothing");
        } else {
            // Recorded only when the entry point exists, so without it a later update asking for
            // the same value looks it up again.
            bitmapSmoothing = smoothing;
            setBitmapSmoothing(smoothing);
        }
    }
}

// Runs on the DisplayWatcher's thread. The new screen becomes both the view and the panning area
// before the source is worked out again, as showSource reads the view back from `follower`.
void FullscreenMagnifier::onDisplayChange() {
    const geometry::Rect screen = toRect(VirtualScreenRect());
    std::lock_guard lock(sourceLock);
    if (created.load() != isCreated) return;
    follower.SetView(screen);
    follower.SetPanningArea(screen);
    follower.ForgetSource();
    follower.Recentre(level, follower.GlideBoundary());
    showSource();
}
