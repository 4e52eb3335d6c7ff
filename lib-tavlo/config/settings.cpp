#include "settings.h"

#include <algorithm>

namespace tavlo {

int ReadWebcamIndex(const nlohmann::json& doc) {
    const int highest = doc.at("max-webcam-index").get<int>();
    const int requested = doc.at("webcam-index").get<int>();
    return std::min(requested, highest);
}

cv::Rect ReadWindow(const nlohmann::json& window) {
    return {window.at("x").get<int>(), window.at("y").get<int>(), window.at("width").get<int>(),
            window.at("height").get<int>()};
}

}  // namespace tavlo
