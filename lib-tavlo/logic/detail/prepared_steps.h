#pragma once
// The colour steps of one set of settings as the picture's passes run them: as tables, as the
// vector arithmetic that gives every table value where there is one, and the choice of the
// vector paths that reproduce the tables exactly.
#include <cstdint>

#include <opencv2/core.hpp>

#include "logic/detail/arithmetic.h"
#include "logic/detail/tables.h"
#include "logic/reading_colors.h"
#include "logic/transformations.h"

namespace tavlo::detail {

class PreparedSteps {
public:
    explicit PreparedSteps(const Transformations& t);

    const Transformations& Settings() const { return settings; }
    const ReadingStep& Reading() const { return reading; }

    // No colour step changes a colour picture: copying it would be the whole work.
    bool LeavesColourAlone() const { return !settings.grayscale && tables.beforeGreyIdentity && !reading.On(); }

    // Blue-green-red `in` into `out` of the same size (one channel in grey mode), rows split
    // across OpenCV's threads. `out` may be `in` itself in colour mode. `scratch` holds the
    // colour rows before grey where they are needed.
    void ApplyInto(const cv::Mat& in, cv::Mat& out, cv::Mat& scratch) const;

    // ApplyInto on a few rows, on the calling thread. `colour` is three-channel scratch of
    // `in`'s size for grey mode; it may be `in` itself, which is then overwritten.
    void ApplyRows(const cv::Mat& in, cv::Mat& out, cv::Mat& colour) const;

    // The grey pass (grey_pass.cpp). GreyRow and GreyOfPlanes give, in either mode, the grey
    // value of every adjusted pixel as cv::cvtColor makes it: false only with an OpenCV whose
    // grey weights differ.
    bool GreyOfEveryPixel() const { return greyLikeOpenCv; }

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

    // Colour mode: the whole colour stage as Arithmetic, when its 32-byte vector path gives
    // every table value; otherwise null.
    const Arithmetic* ColourStageAsVectors() const { return colourAsVectors ? &beforeGreyFast : nullptr; }
    // The stages before and after grey as Arithmetic (exact while GreyVectors()).
    const Arithmetic& BeforeGrey() const { return beforeGreyFast; }
    const Arithmetic& AfterGrey() const { return afterGreyFast; }

private:
    Transformations settings;
    StageTables tables;
    Arithmetic beforeGreyFast;
    Arithmetic afterGreyFast;
    bool beforeGreyExact = false;
    bool afterGreyExact = false;
    bool greyInOnePass = false;  // both stages exact as vectors, and grey made as OpenCV does
    bool greyVectors = false;    // the same for the grey values of either mode
    bool greyLikeOpenCv = false;
    bool colourAsVectors = false;
    ReadingStep reading;
};

}  // namespace tavlo::detail
