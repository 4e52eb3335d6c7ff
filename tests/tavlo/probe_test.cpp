// Camera probing through the replaceable opener.
#include <gtest/gtest.h>

#include "capture_opener.h"
#include "support.h"

namespace tavlo {
namespace {

TEST(ProbeCameras, HighestIndexBeforeTheFirstGap) {
    struct Case {
        const char* name;
        std::vector<int> present;
        int expected;
        int opens;
    };
    const Case cases[] = {
        {"no camera", {}, -1, 1},
        {"cameras 0 and 2 but not 1", {0, 2}, 0, 2},
        {"cameras 0 to 9", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 10},
        {"cameras 0 to 3", {0, 1, 2, 3}, 3, 5},
    };
    for (const Case& c : cases) {
        test::FakeCameraSet set;
        for (int i : c.present) set.cameras.push_back({i, {8, 6}});
        EXPECT_EQ(ProbeCameras(set.Opener()), c.expected) << c.name;
        EXPECT_EQ(*set.opens, c.opens) << c.name;
        for (std::size_t i = 0; i < set.cameras.size(); ++i)
            if (set.cameras[i].first < c.opens) EXPECT_TRUE(set.released[i]->load()) << c.name;
    }
}

}  // namespace
}  // namespace tavlo
