/*
 * Compares two recorded frames by their filled commands only; leftovers beyond the count are
 * ignored.
 */
#include "frame_record.h"

#include <algorithm>

bool FrameRecord::SameAs(const FrameRecord& other) const {
    if (overflowed || other.overflowed || count != other.count) return false;
    return std::equal(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(count), other.commands.begin());
}
