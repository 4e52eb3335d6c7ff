// libFuzzer target: the bytes are the camera viewer's settings file. The settings owner reads
// and parses it from disk and hands the document to the viewer's readers, catching what the
// viewer's start-up catches; the transformations read are then prepared and applied to a small
// picture as the viewer does for each frame. Anything else, and any sanitizer report, ends the
// run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "config/config.h"
#include "logic/settings.h"
#include "logic/pipeline.h"
#include "settings_file.h"
#include "logic/transformations.h"

namespace {

void apply(const nlohmann::json& doc) {
    tavlo::ReadCaptureSize(doc);
    tavlo::ReadWebcamIndex(doc);
    const tavlo::Adjustments adjustments(tavlo::ReadTransformations(doc.at("transformations")));
    const auto window = tavlo::ReadWindow(doc.at("window"));
    const cv::Mat frame(3, 4, CV_8UC3, cv::Scalar(10, 128, 250));
    cv::Mat out;
    adjustments.Apply(frame, out);
    cv::Mat buffer;
    const tavlo::View view{window.size(), 2.0f, window.x, window.y};
    tavlo::ApplyZoom(frame, view, buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_settings::Initialize("tavlo-fuzz-");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_settings::Write(data, size);
    // A poll period beyond the run: the watcher only waits to be stopped.
    tavlo::Config config(fuzz_settings::File(), std::chrono::hours(1));
    config.SetCallback(apply);
    try {
        config.ReadConfig();
    } catch (const std::exception&) {
        // The viewer logs this and ends; a fuzz input just ends here.
    }
    return 0;
}
