#pragma once
// The camera picture pipeline as plain functions on plain values: the window picture of one
// frame, zoomed and panned (zoom.h), adjusted (adjustments.h) and placed on black.
#include <opencv2/core.hpp>

#include "logic/adjustment_steps.h"
#include "logic/adjustments.h"
#include "logic/reading_colors.h"
#include "logic/transformations.h"
#include "logic/zoom.h"

namespace tavlo {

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
