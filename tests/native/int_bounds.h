#pragma once
// The ends of the 32-bit coordinate range, for tests of arithmetic at its edges.
#include <cstdint>
#include <limits>

inline constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
inline constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
