#pragma once
// The colour steps as look-up tables, made by running the steps themselves on every value, so
// that what they give matches the steps bit for bit.
#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

#include "logic/transformations.h"

namespace tavlo::detail {

using Table = std::array<std::uint8_t, 256>;

// Grey mixes the channels, so the steps are split there: the colour stage before grey and the
// grey stage after it (nothing without grey).
struct StageSettings {
    Transformations beforeGrey;  // colour offset and inverse (everything in colour mode)
    Transformations afterGrey;   // brightness and contrast on the grey channel
};
StageSettings SplitAtGrey(const Transformations& t);

struct StageTables {
    std::array<Table, 3> beforeGrey{};  // one for each channel
    Table afterGrey{};
    bool beforeGreyIdentity = true;
    bool afterGreyIdentity = true;
};
StageTables TablesFor(const StageSettings& stages);

// Blue-green-red `in` through a table for each channel, into `out`.
void LookUp3(const cv::Mat& in, cv::Mat& out, const std::array<Table, 3>& t);
// One-channel `picture` through `t`, in place.
void LookUp1(cv::Mat& picture, const Table& t);

}  // namespace tavlo::detail
