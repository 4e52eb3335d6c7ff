// The overlay's renderer and components driven directly on this thread, built from the
// library's sources: Wine draws every stroke style solid, so the stroke styles are read back
// from Direct2D instead of from pixels.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/overlay/overlay.h"

namespace overlay_renderer_test {

using nlohmann::json;

// An overlay whose window and renderer live on this thread; frames are drawn by hand. With
// `withTarget` false the render target is left for the first frame that draws something, as
// the overlay thread does. The window is made small: these tests read Direct2D's state back,
// not pixels, and a frame over the whole screen takes seconds where Wine runs under emulation.
class Drawing {
public:
    static constexpr uint32_t kWidth = 400, kHeight = 300;

    explicit Drawing(bool withTarget = true) {
        auto& w = overlay.Window();
        ok = w.Create(GetModuleHandleW(nullptr), &displayChanged) &&
             SetWindowPos(w.Handle(), nullptr, 0, 0, kWidth, kHeight, SWP_NOZORDER | SWP_NOACTIVATE) &&
             (withTarget ? overlay.Renderer().Initialize(w.Handle(), kWidth, kHeight)
                         : overlay.Renderer().CreateFactory(w.Handle(), kWidth, kHeight));
    }
    ~Drawing() {
        overlay.Renderer().Release();
        overlay.Window().Destroy();
    }
    detail::overlay::D2DRenderer& renderer() { return overlay.Renderer(); }

    Overlay overlay;
    std::atomic<bool> displayChanged{false};
    bool ok = false;
};

json style(bool enabled, const char* lineStyle) {
    return json{
        {"enabled", enabled}, {"color", {255, 0, 0}}, {"thickness", 5}, {"margin", 10}, {"line-style", lineStyle}};
}

json settings(const char* focusLineStyle, bool crosshair = false) {
    return json{{"kivo",
                 {{"highlighter-plus",
                   {{"enabled", true},
                    {"focus", style(true, focusLineStyle)},
                    {"navigator", style(false, "solid")},
                    {"browseMode", style(false, "solid")},
                    {"focusNavigator", style(false, "solid")}}},
                  {"crosshair",
                   {{"color", 4294902015u},
                    {"width", 3},
                    {"center-radius", 10},
                    {"min-distance", 10},
                    {"enable", crosshair},
                    {"enable-center-radius", false}}}}}};
}

std::vector<float> dashes(ID2D1StrokeStyle* style) {
    std::vector<float> values(style->GetDashesCount());
    if (!values.empty()) style->GetDashes(values.data(), static_cast<UINT>(values.size()));
    return values;
}

TEST(OverlayRenderer, StrokeStylesCarryTheirDashes) {
    Drawing d;
    ASSERT_TRUE(d.ok);
    const struct {
        LineStyle style;
        D2D1_DASH_STYLE dashStyle;
    } cases[] = {
        {LineStyle::Solid, D2D1_DASH_STYLE_SOLID},
        {LineStyle::Dashed, D2D1_DASH_STYLE_DASH},
        {LineStyle::Dotted, D2D1_DASH_STYLE_CUSTOM},
        {static_cast<LineStyle>(3), D2D1_DASH_STYLE_SOLID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.style));
        const auto made = d.renderer().createStrokeStyle(c.style);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->GetDashStyle(), c.dashStyle);
        // Only the custom style has dashes of its own (a predefined style's pattern is Direct2D's):
        // one stroke width of dash, two of gap; on a stroke 5 wide, 5-pixel dashes 10 apart.
        if (c.dashStyle == D2D1_DASH_STYLE_CUSTOM) EXPECT_EQ(dashes(made.get()), (std::vector<float>{1.0f, 2.0f}));
        EXPECT_EQ(made->GetStartCap(), D2D1_CAP_STYLE_FLAT);
        EXPECT_EQ(made->GetEndCap(), D2D1_CAP_STYLE_FLAT);
        EXPECT_EQ(made->GetDashCap(), D2D1_CAP_STYLE_FLAT);
        EXPECT_EQ(made->GetLineJoin(), D2D1_LINE_JOIN_MITER);
        EXPECT_EQ(made->GetMiterLimit(), 10.0f);
        EXPECT_EQ(made->GetDashOffset(), 0.0f);
    }
}

TEST(OverlayRenderer, LineStyleNamesSelectTheStrokeStyleTheHighlighterDrawsWith) {
    Drawing d;
    ASSERT_TRUE(d.ok);
    HighlighterPlus highlighter;
    d.overlay.AddComponent(&highlighter);
    highlighter.focusRect.Store(RECT{100, 100, 300, 200});
    const struct {
        const char* name;
        LineStyle style;
        D2D1_DASH_STYLE dashStyle;
    } cases[] = {
        {"dashed", LineStyle::Dashed, D2D1_DASH_STYLE_DASH},  {"dotted", LineStyle::Dotted, D2D1_DASH_STYLE_CUSTOM},
        {"Dashed", LineStyle::Solid, D2D1_DASH_STYLE_SOLID},  // only the exact name counts
        {"dashed", LineStyle::Dashed, D2D1_DASH_STYLE_DASH},  {"solid", LineStyle::Solid, D2D1_DASH_STYLE_SOLID},
        {"dotted ", LineStyle::Solid, D2D1_DASH_STYLE_SOLID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        highlighter.ConfigUpdate(settings(c.name));
        d.overlay.DrawFrame();
        EXPECT_EQ(d.renderer().CurrentLineStyle(), c.style);
        ASSERT_NE(d.renderer().CurrentStrokeStyle(), nullptr);
        EXPECT_EQ(d.renderer().CurrentStrokeStyle()->GetDashStyle(), c.dashStyle);
        EXPECT_EQ(d.renderer().StrokeWidth(), 5.0f);
    }
}

TEST(OverlayRenderer, TheCrosshairDrawsSolidAfterADashedHighlighter) {
    Drawing d;
    ASSERT_TRUE(d.ok);
    HighlighterPlus highlighter;
    Crosshair crosshair;
    d.overlay.AddComponent(&highlighter);
    d.overlay.AddComponent(&crosshair);
    highlighter.ConfigUpdate(settings("dotted", true));
    crosshair.ConfigUpdate(settings("dotted", true));
    d.overlay.DrawFrame();
    EXPECT_EQ(d.renderer().CurrentLineStyle(), LineStyle::Solid);
    EXPECT_EQ(d.renderer().CurrentStrokeStyle()->GetDashStyle(), D2D1_DASH_STYLE_SOLID);
    EXPECT_EQ(d.renderer().StrokeWidth(), 3.0f);
}

TEST(OverlayRenderer, RecreationStartsOverFromSolid) {
    Drawing d;
    ASSERT_TRUE(d.ok);
    HighlighterPlus highlighter;
    d.overlay.AddComponent(&highlighter);
    highlighter.ConfigUpdate(settings("dashed"));
    d.overlay.DrawFrame();
    ASSERT_EQ(d.renderer().CurrentLineStyle(), LineStyle::Dashed);

    d.renderer().Recreate();
    ASSERT_TRUE(d.renderer().Ready());
    EXPECT_EQ(d.renderer().CurrentLineStyle(), LineStyle::Solid);
    EXPECT_EQ(d.renderer().CurrentStrokeStyle()->GetDashStyle(), D2D1_DASH_STYLE_SOLID);
    EXPECT_EQ(d.renderer().StrokeWidth(), 5.0f);  // not touched by re-creation

    // The same style asked for again gets the new dashed stroke style.
    d.overlay.DrawFrame();
    EXPECT_EQ(d.renderer().CurrentLineStyle(), LineStyle::Dashed);
    EXPECT_EQ(d.renderer().CurrentStrokeStyle()->GetDashStyle(), D2D1_DASH_STYLE_DASH);
}

TEST(OverlayRenderer, ADisplayChangeNoticeReachesTheWindowsOwnOverlayOnly) {
    Drawing first, second;
    ASSERT_TRUE(first.ok && second.ok);  // the class is registered once and shared
    SendMessageW(first.overlay.Window().Handle(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
    EXPECT_TRUE(first.displayChanged.load());
    EXPECT_FALSE(second.displayChanged.load());
}

TEST(OverlayRenderer, AFrameIsPresentedOnlyWhenItDiffersFromTheLastOne) {
    Drawing d;
    ASSERT_TRUE(d.ok);
    HighlighterPlus highlighter;
    d.overlay.AddComponent(&highlighter);
    highlighter.ConfigUpdate(settings("solid"));
    highlighter.focusRect.Store(RECT{100, 100, 300, 200});
    EXPECT_TRUE(d.overlay.DrawFrame());  // the first frame on a new render target
    EXPECT_FALSE(d.overlay.DrawFrame());
    EXPECT_FALSE(d.overlay.DrawFrame());

    highlighter.focusRect.Store(RECT{100, 100, 300, 201});
    EXPECT_TRUE(d.overlay.DrawFrame());
    EXPECT_FALSE(d.overlay.DrawFrame());
    highlighter.ConfigUpdate(settings("dotted"));
    EXPECT_TRUE(d.overlay.DrawFrame());
    highlighter.focusRect.Store(RECT{-1, -1, -1, -1});
    EXPECT_TRUE(d.overlay.DrawFrame());  // cleared: the outline goes
    EXPECT_FALSE(d.overlay.DrawFrame());

    // A new render target shows nothing yet: the unchanged frame is presented on it.
    d.renderer().Recreate();
    EXPECT_TRUE(d.overlay.DrawFrame());
    EXPECT_FALSE(d.overlay.DrawFrame());
}

TEST(OverlayRenderer, TheRenderTargetIsMadeForTheFirstFrameThatDrawsSomething) {
    Drawing d(false);
    ASSERT_TRUE(d.ok);
    HighlighterPlus highlighter;
    d.overlay.AddComponent(&highlighter);
    highlighter.focusRect.Store(RECT{100, 100, 300, 200});
    // Every highlighter off: nothing to draw, no render target.
    EXPECT_FALSE(d.overlay.DrawFrame());
    EXPECT_FALSE(d.renderer().Ready());

    highlighter.ConfigUpdate(settings("dashed"));
    EXPECT_TRUE(d.overlay.DrawFrame());
    ASSERT_TRUE(d.renderer().Ready());
    EXPECT_EQ(d.renderer().CurrentStrokeStyle()->GetDashStyle(), D2D1_DASH_STYLE_DASH);
    EXPECT_FALSE(d.overlay.DrawFrame());

    // Switched off again, the outline is cleared from the window.
    highlighter.focusRect.Store(RECT{-1, -1, -1, -1});
    EXPECT_TRUE(d.overlay.DrawFrame());
    EXPECT_FALSE(d.renderer().ShowsContent());
}

}  // namespace overlay_renderer_test
