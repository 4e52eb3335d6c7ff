#pragma once
// The colour matrices a script names: the `color` command sets them, `wait-colors` waits for
// them. 25 numbers each, row by row, as MAGCOLOREFFECT holds them.
#include <map>
#include <string>
#include <vector>

namespace colours {

inline const std::map<std::string, std::vector<float>>& Presets() {
    static const std::map<std::string, std::vector<float>> presets = {
        {"identity", {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
        {"inverted", {-1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1}},
        {"gray",
         {0.3f, 0.3f, 0.3f, 0, 0, 0.6f, 0.6f, 0.6f, 0, 0, 0.1f, 0.1f, 0.1f, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
    };
    return presets;
}

}  // namespace colours
