#pragma once
// How a magnified view follows the pointer and the host's tracking rectangles: the rules that a
// magnifier control and the full-screen view share, on plain values. A Follower holds what the
// rules need (the view's geometry, the point it follows, the source it shows, the settings of
// following, whether a glide is under way, when the pointer last moved it) and answers each
// event with what the view shows next. The engine carries that to the platform and owns the
// threads: every call comes under the engine's view lock, so a decision and what is shown after
// it stay together.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "geometry.h"

namespace following {

// Tracking sources in the order of the boundaries table; `mouse` also stands for every unknown name.
enum class TrackingSource : std::size_t { focus, foreground, navigator, caret, browsemode, review, mouse };
inline constexpr std::size_t trackingSourceCount = 7;
using Boundaries = std::array<float, trackingSourceCount>;

// In the settings, a boundary of -2 means "the focus boundary" (resolved when they are read).
inline constexpr float useFocusBoundary = -2.0f;

// The source a name stands for, spelled exactly as "focus", "foreground", "navigator", "caret",
// "browsemode" or "review"; anything else (other case included) is the mouse.
TrackingSource TrackingSourceOf(std::string_view name);

// The keys under "kivo.tracking".
struct Settings {
    bool trackToMouse = true;
    // How far from the view's edges each source keeps its point (CalculateSourceOrigin).
    Boundaries boundaries{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    // Glide to a rectangle's centre; else to its top-left corner.
    bool alignCentre = false;
    // Milliseconds after a pointer move that moved the view during which tracking rectangles
    // are dropped; 0: none is.
    int32_t mouseTimeout = 0;
};

// What a pointer move does to the view.
enum class PointerMove {
    ignored,   // following off, a glide under way, or the point already followed
    outside,   // outside the panning area
    followed,  // the view follows it: Follow
};

// A glide that a tracking rectangle asks for.
struct GlideRequest {
    geometry::Point target;
    float boundary;
};

class Follower {
public:
    // `view`: only its size matters (the control, or the screen); the first centre is the
    // source's centre.
    Follower(const geometry::Rect& view, const geometry::Rect& source, const geometry::Rect& panningArea);

    void SetSettings(const Settings& settings) { this->settings = settings; }
    const Settings& GetSettings() const { return settings; }
    // Glides keep their point centred whatever their source asked for (a resizing lens).
    void SetCentredGlides(bool on) { centredGlides = on; }
    void SetView(const geometry::Rect& r) { view = r; }
    void SetPanningArea(const geometry::Rect& r) { panningArea = r; }
    // Forgets the source shown, as after a display change: the next one is computed afresh.
    void ForgetSource() { source = {}; }
    // Puts the point followed at `p` without showing it (a view that was never placed).
    void PlaceCentre(geometry::Point p) { centre = p; }

    const geometry::Rect& View() const { return view; }
    const geometry::Rect& Source() const { return source; }
    const geometry::Rect& PanningArea() const { return panningArea; }
    geometry::Point Centre() const { return centre; }
    bool Gliding() const { return gliding; }
    // Whether the panning area holds `p`, edges included.
    bool Pans(geometry::Point p) const;
    // The centre moved off the panning area's right and bottom edges: Pans counts them as inside,
    // but they are the first column and row of a display beyond, where a view that followed the
    // pointer across the seam may be centred.
    geometry::Point CentreOnItsDisplay() const;
    float MouseBoundary() const { return boundaryOf(TrackingSource::mouse); }
    // The boundary of the last glide's tracking source (the mouse's before the first).
    float GlideBoundary() const { return glideBoundary; }

    // A pointer move to `p`: whether the view follows it. A move during a glide is ignored until
    // its last step has been shown.
    PointerMove Decide(geometry::Point p) const;
    // Follows `p` at `level` with the mouse boundary; `nowNs` (steady clock) starts the mouse
    // time-out.
    void Follow(geometry::Point p, int64_t nowNs, float level);

    // A tracking rectangle from `sourceName` at `nowNs`: the glide it asks for, or none while a
    // pointer move has priority (within the mouse time-out).
    std::optional<GlideRequest> OnTrackingRectangle(const geometry::Rect& r, std::string_view sourceName,
                                                    int64_t nowNs) const;
    // The boundary of the glides from now on: a tracking request's, set as its glide starts.
    void SetGlideBoundary(float boundary) { glideBoundary = boundary; }
    // A glide starts: from the centre, which it returns.
    geometry::Point StartGlide();
    // A step of the glide to `p` at `level`, a fraction `t` of the way; the last step (t >= 1)
    // ends the glide, so a pointer move seen after it is followed.
    void GlideStep(geometry::Point p, float t, float level);
    // The glide ended short of its target (cancelled).
    void EndGlide() { gliding = false; }

    // The source for the centre at `level` with `boundary`: after a zoom step or a change of the
    // view or the panning area.
    void Recentre(float level, float boundary);

private:
    float boundaryOf(TrackingSource s) const { return settings.boundaries[static_cast<std::size_t>(s)]; }
    void panTo(geometry::Point p, float boundary, float level);

    Settings settings;
    bool centredGlides = false;
    geometry::Rect view;
    geometry::Rect source;
    geometry::Rect panningArea;
    geometry::Point centre;
    bool gliding = false;
    float glideBoundary = 0.5f;
    // Steady-clock nanoseconds of the last pointer move that moved the view; 0 before the first.
    int64_t lastMouseMove = 0;
};

// True when a tracking rectangle arriving at `now` is dropped because the mouse moved the view
// at `lastMouseMove`, less than `mouseTimeout` milliseconds before (times in nanoseconds; a
// `lastMouseMove` of 0 means the mouse has not moved the view yet).
bool MouseHasPriority(int64_t now, int64_t lastMouseMove, int32_t mouseTimeout);

// Where a glide for the tracking rectangle `tracked` goes: its centre, or with left alignment its
// top-left corner.
geometry::Point GlideTarget(const geometry::Rect& tracked, bool alignCentre);

// A tracking rectangle whose centre no view pans over goes to the first display, in list order,
// whose horizontal extent holds the centre strictly inside: the point to look the views up at
// again (the centre, its y kept on that display) and the rectangle moved to the display's
// vertical middle. None when no display holds it.
struct DisplayFallback {
    geometry::Point lookup;
    geometry::Rect rect;
};
std::optional<DisplayFallback> FallBackToDisplay(const geometry::Rect& rect,
                                                 const std::vector<geometry::Rect>& displays);

}  // namespace following
