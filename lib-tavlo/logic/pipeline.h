#pragma once
// The camera picture pipeline as plain functions on plain values: colour adjustments and
// placement on the black window picture, with the zoom and pan of zoom.h.
#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

#include "logic/adjustment_steps.h"
#include "logic/reading_colors.h"
#include "logic/transformations.h"
#include "logic/zoom.h"

namespace tavlo {

// The colour steps folded into per-channel look-up tables, built by running the steps
// themselves on every possible value, so the result matches them bit for bit.
class Adjustments {
public:
    explicit Adjustments(const Transformations& t = {});

    // `zoomed` is read only, any number of channels; the result is written to `out` (three
    // channels, one in grey mode without reading colours). `inkBelow`, if given, gets the
    // threshold the reading colours used.
    void Apply(const cv::Mat& zoomed, cv::Mat& out, int* inkBelow = nullptr) const;

    // Blue-green-red `in` into `out` of the same size (one channel in grey mode), rows split
    // across OpenCV's threads. `out` may be `in` itself in colour mode.
    void ApplyInto(const cv::Mat& in, cv::Mat& out) const;

    // No colour step changes a colour picture: copying it would be the whole work.
    bool LeavesColourAlone() const { return !settings.grayscale && beforeGreyIdentity && !reading.On(); }

    const Transformations& Settings() const { return settings; }
    const ReadingStep& Reading() const { return reading; }

    // GreyRow and GreyOfPlanes give, in either mode, the grey value of every adjusted pixel as
    // cv::cvtColor makes it: false only with an OpenCV whose grey weights differ.
    bool GreyOfEveryPixel() const { return greyLikeOpenCv; }

    // ApplyInto on a few rows, on the calling thread. `colour` is three-channel scratch of
    // `in`'s size for grey mode; it may be `in` itself, which is then overwritten.
    void ApplyRows(const cv::Mat& in, cv::Mat& out, cv::Mat& colour) const;

    // One row of `pixels` blue-green-red pixels to the grey values of the adjusted pixels: the
    // colour stage, grey and the grey stage in one pass. Exact in grey mode while
    // `greyInOnePass`, and in either mode while GreyOfEveryPixel().
    void GreyRow(const std::uint8_t* bgr, std::uint8_t* grey, int pixels) const;
    // The same from a row of each colour.
    void GreyOfPlanes(const std::uint8_t* blue, const std::uint8_t* green, const std::uint8_t* red, std::uint8_t* grey,
                      int pixels) const;
    bool GreyInOnePass() const { return greyInOnePass; }

    // The grey value of one adjusted pixel, as GreyRow makes it.
    std::uint8_t GreyOfPixel(int blue, int green, int red) const;
    // The grey pass's vector form is exact, with these stages before and after grey.
    bool GreyVectors() const { return greyVectors; }

    // The reading colours of the grey values GreyRow and GreyOfPlanes make, into `bgr`: ink below
    // `inkBelow`. ReadingRow may write over the pixels it reads.
    void ReadingRow(const std::uint8_t* pixels, std::uint8_t* bgr, int count, int inkBelow) const;
    void ReadingOfPlanes(const std::uint8_t* blue, const std::uint8_t* green, const std::uint8_t* red,
                         std::uint8_t* bgr, int count, int inkBelow) const;

    // Integer offsets, inversion and contrast of one pointwise stage, done with vector
    // instructions; used only when it reproduces the stage's table exactly.
    struct Arithmetic {
        int add[3] = {0, 0, 0};  // before inversion
        bool inverse = false;
        int brightness = 0;  // after inversion
        bool contrast = false;
        float f = 1.0f;
        float g = 0.0f;
        void Apply(const cv::Mat& in, cv::Mat& out) const;
    };

    // Colour mode: the whole colour stage as Arithmetic, when its 32-byte vector path gives
    // every table value; otherwise null.
    const Arithmetic* ColourStageAsVectors() const { return colourAsVectors ? &beforeGreyFast : nullptr; }
    // The stages before and after grey as Arithmetic (exact while GreyVectors()).
    const Arithmetic& BeforeGrey() const { return beforeGreyFast; }
    const Arithmetic& AfterGrey() const { return afterGreyFast; }

private:
    using Table = std::array<std::uint8_t, 256>;
    Transformations settings;
    Arithmetic beforeGreyFast;
    Arithmetic afterGreyFast;
    bool beforeGreyExact = false;
    bool afterGreyExact = false;
    bool greyInOnePass = false;  // both stages exact as vectors, and grey made as OpenCV does
    bool greyVectors = false;    // the same for the grey values of either mode
    bool greyLikeOpenCv = false;
    bool colourAsVectors = false;
    ReadingStep reading;
    std::array<Table, 3> beforeGrey{};  // colour offset and inverse (everything in colour mode)
    Table afterGrey{};                  // brightness and contrast on the grey channel
    bool beforeGreyIdentity = true;
    bool afterGreyIdentity = true;
    mutable cv::Mat scratch;
    mutable cv::Mat converted;
};

// Where the adjusted picture sits on the black window picture: centred, cut to the window.
cv::Rect PlaceOnWindow(cv::Size picture, cv::Size window);

// The settings' window rectangle with its size limited to the screen's (`screen` empty: not
// known, nothing limited); the position is kept. A window larger than every screen shows
// nothing more and would cost its whole size in memory on every frame.
cv::Rect FitWindowToScreen(cv::Rect window, cv::Size screen);

// Black window picture (one channel in grey mode) with the picture at its place.
void ComposeOnBlack(const cv::Mat& picture, cv::Size window, bool grayscale, cv::Mat& out);

// Pictures kept from one frame to the next, so that a frame allocates nothing.
struct FrameBuffers {
    cv::Mat window;  // the window picture
    cv::Mat zoomed;  // grey mode: the scaled colour picture before it becomes one channel
    cv::Mat adjusted;
    cv::Mat sample;     // reading colours: the grey rows that choose the threshold
    int inkBelow = -1;  // reading colours: the threshold of the last frame, -1 without them
};

// The window picture of one frame, the same pixels as ApplyZoom, Adjustments::Apply and
// ComposeOnBlack one after the other, with as few passes over the frame as that allows: the
// visible part is scaled straight into its place, the colour steps run on it there (in grey
// mode together with the step to one channel, with reading colours together with the grey
// values and the colouring), and only the bars around it are cleared.
// Returns a view into `frame` when the frame fills the window unchanged, otherwise
// `buffers.window`.
cv::Mat RenderWindowPicture(const cv::Mat& frame, const View& view, const Adjustments& adjustments,
                            FrameBuffers& buffers);

}  // namespace tavlo
