/*
 * Checks that a Shared value passes between threads only as a whole record, and that an update
 * which throws still publishes the changes made so far.
 */
#include "kivo/overlay/logic/shared_value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "kivo/overlay/logic/overlay_settings.h"

TEST(SharedValue, AReaderNeverSeesHalfAWrite) {
    // Every record the writer stores has all fields equal; a torn copy would mix two of them.
    struct Record {
        int32_t a = 0, b = 0, c = 0, d = 0;
    };
    Shared<Record> shared;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int32_t i = 1; i <= 20000; ++i) shared.Store(Record{i, i, i, i});
        done.store(true);
    });
    int32_t last = 0;
    int torn = 0;
    bool goingBack = false;
    while (!done.load()) {
        const Record r = shared.Load();
        if (r.a != r.b || r.a != r.c || r.a != r.d) ++torn;
        // Loading the same record twice or skipping some is fine, but a smaller number means an
        // older record came back.
        if (r.a < last) goingBack = true;
        last = r.a;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_FALSE(goingBack);
    // The loop can end without having loaded the last record, so it is checked after the join.
    EXPECT_EQ(shared.Load().d, 20000);
}

TEST(SharedValue, AnUpdateThatFailsPublishesWhatItReadBeforeTheFailure) {
    Shared<CrosshairSettings> shared;
    EXPECT_THROW(shared.Update([](CrosshairSettings& s) {
        s.width = 9.0f;
        throw std::runtime_error("missing key");
    }),
                 std::runtime_error);
    EXPECT_EQ(shared.Load().width, 9.0f);
    EXPECT_EQ(shared.Load().centerRadius, 10);
}
