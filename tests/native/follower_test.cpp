// How a view follows the pointer and the host's tracking rectangles: worked cases of the rules
// both engines share.
#include "kivo/windows/logic/follower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "int_bounds.h"

namespace follower_test {

using following::Follower;
using following::PointerMove;
using geometry::Point;
using geometry::Rect;

constexpr int64_t ms = 1'000'000;

// A magnifier 800 x 600 at 2x over a 1920 x 1080 display: its source is 400 x 300.
const Rect kView{0, 0, 800, 600};
const Rect kDisplay{0, 0, 1920, 1080};

Follower follower(following::Settings settings = {}) {
    Follower f(kView, {760, 390, 1160, 690}, kDisplay);  // centred on (960, 540)
    f.SetSettings(settings);
    return f;
}

TEST(TrackingBoundary, ChosenByTheExactSourceName) {
    following::Settings s;
    // focus, foreground, navigator, caret, browsemode, review, mouse
    s.boundaries = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
    const Follower f = follower(s);
    const struct {
        std::string name;
        float boundary;
    } cases[] = {
        {"focus", 0.1f}, {"foreground", 0.2f}, {"navigator", 0.3f},
        {"caret", 0.4f}, {"browsemode", 0.5f}, {"review", 0.6f},
        {"Focus", 0.7f},  // spelled differently: the mouse boundary
        {"", 0.7f},      {"mouse", 0.7f},      {std::string(100000, 'x'), 0.7f},
    };
    for (const auto& c : cases) {
        const auto glide = f.OnTrackingRectangle({100, 100, 120, 120}, c.name, 1);
        ASSERT_TRUE(glide.has_value()) << c.name.substr(0, 20);
        EXPECT_EQ(glide->boundary, c.boundary) << c.name.substr(0, 20);
    }
}

TEST(TrackingRectangle, GlidesToTheCentreOrWithLeftAlignmentTheCorner) {
    EXPECT_EQ(following::GlideTarget({100, 200, 301, 401}, true), (Point{200, 300}));
    EXPECT_EQ(following::GlideTarget({100, 200, 301, 401}, false), (Point{100, 200}));
    following::Settings left;
    left.alignCentre = false;
    EXPECT_EQ(follower(left).OnTrackingRectangle({100, 200, 301, 401}, "focus", 1)->target, (Point{100, 200}));
    following::Settings centre;
    centre.alignCentre = true;
    EXPECT_EQ(follower(centre).OnTrackingRectangle({100, 200, 301, 401}, "focus", 1)->target, (Point{200, 300}));
}

TEST(TrackingRectangle, MouseMovesTakePriorityForTheTimeout) {
    const int64_t move = 10'000 * ms;
    EXPECT_TRUE(following::MouseHasPriority(move + 200 * ms, move, 500));
    EXPECT_FALSE(following::MouseHasPriority(move + 200 * ms, move, 0));
    // At exactly the time-out the rectangle is handled.
    EXPECT_FALSE(following::MouseHasPriority(move + 500 * ms, move, 500));
    EXPECT_TRUE(following::MouseHasPriority(move + 500 * ms - 1, move, 500));
    // No move yet (0): nothing to give way to, however long the time-out.
    EXPECT_FALSE(following::MouseHasPriority(10'000 * ms, 0, kMax));
    EXPECT_FALSE(following::MouseHasPriority(move, move, -100));

    // Through a follower: a rectangle 200 ms after a move that moved the view.
    const struct {
        int32_t timeout;
        bool dropped;
    } cases[] = {{500, true}, {200, false}, {0, false}};
    for (const auto& c : cases) {
        following::Settings s;
        s.mouseTimeout = c.timeout;
        Follower f = follower(s);
        ASSERT_EQ(f.Decide({1000, 500}), PointerMove::followed);
        f.Follow({1000, 500}, move, 2.0f);
        EXPECT_EQ(!f.OnTrackingRectangle({0, 0, 10, 10}, "caret", move + 200 * ms).has_value(), c.dropped) << c.timeout;
    }
}

TEST(PointerMove, FollowedInsideThePanningAreaUnlessOffAlreadyThereOrGliding) {
    following::Settings off;
    off.trackToMouse = false;
    EXPECT_EQ(follower(off).Decide({1000, 500}), PointerMove::ignored);

    Follower f = follower();
    EXPECT_EQ(f.Decide({960, 540}), PointerMove::ignored) << "the point the view already follows";
    // The panning area's edges count as inside.
    EXPECT_EQ(f.Decide({1920, 1080}), PointerMove::followed);
    EXPECT_EQ(f.Decide({0, 0}), PointerMove::followed);
    EXPECT_EQ(f.Decide({1921, 500}), PointerMove::outside);
    EXPECT_EQ(f.Decide({-1, 500}), PointerMove::outside);

    // Boundary 0.5 centres the point; the source stays on the display: (100, 100) at 2x shows
    // from (0, 0), (1900, 1000) from (1520, 780).
    f.Follow({100, 100}, 1, 2.0f);
    EXPECT_EQ(f.Source(), (Rect{0, 0, 0, 0}));
    EXPECT_EQ(f.Centre(), (Point{100, 100}));
    f.Follow({1900, 1000}, 2, 2.0f);
    EXPECT_EQ(f.Source(), (Rect{1520, 780, 0, 0}));
}

following::Settings centred() {
    following::Settings s;
    s.alignCentre = true;
    return s;
}

TEST(Glide, PointerMovesWaitForTheLastStepAndAreFollowedRightAfterIt) {
    Follower f = follower(centred());
    const auto glide = f.OnTrackingRectangle({1190, 690, 1210, 710}, "caret", 1);
    ASSERT_TRUE(glide.has_value());
    f.SetGlideBoundary(glide->boundary);
    EXPECT_EQ(f.StartGlide(), (Point{960, 540})) << "a glide starts where the view is";
    EXPECT_TRUE(f.Gliding());
    f.GlideStep({1080, 620}, 0.5f, 2.0f);
    EXPECT_EQ(f.Source(), (Rect{880, 470, 0, 0}));
    EXPECT_EQ(f.Decide({300, 300}), PointerMove::ignored) << "a glide is not interrupted by the mouse";
    f.GlideStep(glide->target, 1.0f, 2.0f);
    EXPECT_EQ(f.Source(), (Rect{1000, 550, 0, 0}));
    // The last step shown, the very next move is followed.
    EXPECT_FALSE(f.Gliding());
    EXPECT_EQ(f.Decide({300, 300}), PointerMove::followed);

    // A glide cut short ends too.
    f.StartGlide();
    f.EndGlide();
    EXPECT_EQ(f.Decide({300, 300}), PointerMove::followed);
}

TEST(Glide, KeepsTheBoundaryOfItsSourceAndACentredLensCentres) {
    following::Settings s = centred();
    s.boundaries = {0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f};  // the caret moves the view least
    // From the view of (960, 540), to (1500, 800): with boundary 0 the point just comes into view
    // at the right and bottom edges, (1100, 500); centred, it is in the middle, (1300, 650).
    const struct {
        bool centred;
        Rect source;
    } cases[] = {{false, {1100, 500, 0, 0}}, {true, {1300, 650, 0, 0}}};
    for (const auto& c : cases) {
        Follower f = follower(s);
        f.SetCentredGlides(c.centred);
        const auto glide = f.OnTrackingRectangle({1490, 790, 1510, 810}, "caret", 1);
        f.SetGlideBoundary(glide->boundary);
        f.StartGlide();
        f.GlideStep(glide->target, 1.0f, 2.0f);
        EXPECT_EQ(f.Source(), c.source) << c.centred;
        EXPECT_EQ(f.GlideBoundary(), 0.0f);
    }
}

TEST(Recentre, TheCentreWithTheBoundaryGivenAtTheNewLevelOrView) {
    Follower f = follower();
    // At 4x the source is 200 x 150 around (960, 540).
    f.Recentre(4.0f, f.MouseBoundary());
    EXPECT_EQ(f.Source(), (Rect{860, 465, 0, 0}));
    // A view half as wide: 200 x 300 at 2x.
    f.SetView({0, 0, 400, 600});
    f.Recentre(2.0f, 0.5f);
    EXPECT_EQ(f.Source(), (Rect{860, 390, 0, 0}));
    // A display change: the source is computed afresh from the panning area's corner.
    f.ForgetSource();
    f.Recentre(2.0f, 0.0f);
    EXPECT_EQ(f.Source(), (Rect{760, 240, 0, 0}));
}

TEST(Follower, TheCentreOnItsDisplayLeavesTheSeam) {
    Follower f(kView, {0, 0, 400, 300}, {-1280, 0, 0, 1024});
    f.Follow({0, 1024}, 1, 2.0f);  // the right and bottom edges, inside by the inclusive test
    EXPECT_EQ(f.CentreOnItsDisplay(), (Point{-1, 1023}));
    f.Follow({-600, 500}, 2, 2.0f);
    EXPECT_EQ(f.CentreOnItsDisplay(), (Point{-600, 500}));
}

TEST(DisplayFallback, TheFirstDisplayHoldingTheCentreStrictlyTakesTheRectangleToItsMiddle) {
    const std::vector<Rect> displays{{0, 0, 1920, 1080}, {-1280, 0, 0, 1024}};
    const struct {
        const char* what;
        Rect rect;
        bool found;
        Point lookup;
        Rect moved;
    } cases[] = {
        {"below the primary", {900, 2000, 1000, 2100}, true, {950, 1080}, {900, 540, 1000, 540}},
        {"above the left display", {-700, -500, -500, -300}, true, {-600, 0}, {-700, 512, -500, 512}},
        {"on the primary's left edge", {-10, 2000, 10, 2100}, false, {}, {}},
        {"right of every display", {2000, 10, 2100, 20}, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fallback = following::FallBackToDisplay(c.rect, displays);
        ASSERT_EQ(fallback.has_value(), c.found);
        if (!c.found) continue;
        EXPECT_EQ(fallback->lookup, c.lookup);
        EXPECT_EQ(fallback->rect, c.moved);
    }
    EXPECT_FALSE(following::FallBackToDisplay({0, 0, 10, 10}, {}).has_value());
}

}  // namespace follower_test
