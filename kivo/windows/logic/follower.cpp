/*
 * Turns pointer moves and tracking rectangles into the origin of a magnified view's source. A
 * pointer move goes through Decide and, when that answers `followed`, Follow; a rectangle goes
 * through OnTrackingRectangle, whose request leads to StartGlide and a run of GlideStep calls.
 * Follow, GlideStep and Recentre all end in panTo, which computes the new source from the one
 * before. The class takes no lock, so its callers must serialise the calls.
 */
#include "follower.h"

#include <algorithm>

#include "panning.h"

namespace following {

TrackingSource TrackingSourceOf(std::string_view name) {
    if (name == "focus") return TrackingSource::focus;
    if (name == "foreground") return TrackingSource::foreground;
    if (name == "navigator") return TrackingSource::navigator;
    if (name == "caret") return TrackingSource::caret;
    if (name == "browsemode") return TrackingSource::browsemode;
    if (name == "review") return TrackingSource::review;
    return TrackingSource::mouse;
}

Follower::Follower(const geometry::Rect& view, const geometry::Rect& source, const geometry::Rect& panningArea)
    : view(view), source(source), panningArea(panningArea), centre(geometry::Centre(source)) {}

bool Follower::Pans(geometry::Point p) const {
    return panningArea.left <= p.x && p.x <= panningArea.right && panningArea.top <= p.y && p.y <= panningArea.bottom;
}

geometry::Point Follower::CentreOnItsDisplay() const {
    geometry::Point p = centre;
    // With an area from 0 to 1920, a centre at 1920 becomes 1919. The guard skips an empty extent,
    // where right - 1 would lie left of the area.
    if (panningArea.right > panningArea.left) p.x = std::min(p.x, panningArea.right - 1);
    if (panningArea.bottom > panningArea.top) p.y = std::min(p.y, panningArea.bottom - 1);
    return p;
}

PointerMove Follower::Decide(geometry::Point p) const {
    if (!settings.trackToMouse) return PointerMove::ignored;
    // Tested before the glide check, so a point outside the area is reported as `outside` even
    // during a glide.
    if (!Pans(p)) return PointerMove::outside;
    // A glide towards a tracking rectangle is not interrupted by the mouse.
    if (gliding) return PointerMove::ignored;
    // Points repeat: the hook reports moves the view has already followed.
    if (p.x == centre.x && p.y == centre.y) return PointerMove::ignored;
    return PointerMove::followed;
}

void Follower::Follow(geometry::Point p, int64_t nowNs, float level) {
    // The time-out runs from before the view moves: whoever sees the view follow the pointer
    // also sees rectangles held back.
    if (settings.mouseTimeout != 0) lastMouseMove = nowNs;
    panTo(p, MouseBoundary(), level);
}

std::optional<GlideRequest> Follower::OnTrackingRectangle(const geometry::Rect& r, std::string_view sourceName,
                                                          int64_t nowNs) const {
    // The start of the time-out counts as priority and its end does not: after a move at 1000 ms
    // with a time-out of 500, a rectangle at 1499 ms is dropped and one at 1500 ms passes.
    if (MouseHasPriority(nowNs, lastMouseMove, settings.mouseTimeout)) return std::nullopt;
    return GlideRequest{GlideTarget(r, settings.alignCentre), boundaryOf(TrackingSourceOf(sourceName))};
}

geometry::Point Follower::StartGlide() {
    // From here Decide ignores the mouse until GlideStep gets t >= 1 or EndGlide is called; a
    // glide that reaches neither would leave the pointer ignored.
    gliding = true;
    return centre;
}

void Follower::GlideStep(geometry::Point p, float t, float level) {
    panTo(p, centredGlides ? 0.5f : glideBoundary, level);
    if (t >= 1) gliding = false;
}

void Follower::Recentre(float level, float boundary) { panTo(centre, boundary, level); }

void Follower::panTo(geometry::Point p, float boundary, float level) {
    // The old source goes in because its origin decides whether the view has to move at all.
    // `centre` takes `p` even where the panning area stops the source, so it need not be the
    // middle of what is shown.
    source = CalculateSourceOrigin(level, boundary, view, source, panningArea, p.x, p.y);
    centre = p;
}

bool MouseHasPriority(int64_t now, int64_t lastMouseMove, int32_t mouseTimeout) {
    if (lastMouseMove == 0) return false;
    return now < lastMouseMove + int64_t{mouseTimeout} * panning::nanosecondsPerMillisecond;
}

geometry::Point GlideTarget(const geometry::Rect& tracked, bool alignCentre) {
    return alignCentre ? geometry::Centre(tracked) : geometry::Point{tracked.left, tracked.top};
}

std::optional<DisplayFallback> FallBackToDisplay(const geometry::Rect& rect,
                                                 const std::vector<geometry::Rect>& displays) {
    const geometry::Point c = geometry::Centre(rect);
    for (const geometry::Rect& d : displays) {
        // Strict on both sides: a centre at x = 1920, on the seam of two displays, belongs to
        // neither.
        if (!(d.left < c.x && c.x < d.right)) continue;
        const int32_t middle = geometry::Centre(d).y;
        // For a display of 1920 x 1080 at the origin, the rectangle (100, 1200, 300, 1240) has its
        // centre at (200, 1220): the lookup point is (200, 1080) and the moved rectangle (100,
        // 540, 300, 540), with no height.
        return DisplayFallback{{c.x, std::max(d.top, std::min(c.y, d.bottom))},
                               {rect.left, middle, rect.right, middle}};
    }
    return std::nullopt;
}

}  // namespace following
