/*
 * Checks when two recorded frames count as the same: equal commands in equal order, in records
 * that stayed within their fixed capacity. Frames are filled with Add, compared with SameAs and
 * emptied with Clear.
 */
#include "kivo/overlay/logic/frame_record.h"

#include <gtest/gtest.h>

namespace {

using Kind = DrawCommand::Kind;

FrameRecord frame(std::initializer_list<DrawCommand> commands) {
    FrameRecord f;
    for (const auto& c : commands) f.Add(c);
    return f;
}

}  // namespace

TEST(FrameRecord, FramesAreTheSameOnlyWithTheSameCommandsInTheSameOrder) {
    const DrawCommand red{Kind::Color, {1, 0, 0, 1}};
    const DrawCommand line{Kind::Line, {100, 0, 100, 90}};
    const DrawCommand rect{Kind::Rectangle, {98, 98, 402, 202}};
    EXPECT_TRUE(frame({}).SameAs(frame({})));
    EXPECT_TRUE(frame({red, line, rect}).SameAs(frame({red, line, rect})));
    EXPECT_FALSE(frame({red, line, rect}).SameAs(frame({red, rect, line})));
    EXPECT_FALSE(frame({red, line}).SameAs(frame({red, line, rect})));
    EXPECT_FALSE(frame({red, line}).SameAs(frame({red, DrawCommand{Kind::Line, {101, 0, 101, 90}}})));
    // The same numbers as another kind of command.
    EXPECT_FALSE(frame({red}).SameAs(frame({DrawCommand{Kind::Rectangle, {1, 0, 0, 1}}})));
}

TEST(FrameRecord, AFrameBeyondTheCapacityIsNeverTakenAsUnchanged) {
    FrameRecord a, b;
    // The bound is inclusive, so capacity + 1 commands are added; the last one does not fit and is
    // not counted.
    for (std::size_t i = 0; i <= FrameRecord::capacity; ++i) {
        a.Add(DrawCommand{Kind::StrokeWidth, {1, 0, 0, 0}});
        b.Add(DrawCommand{Kind::StrokeWidth, {1, 0, 0, 0}});
    }
    EXPECT_TRUE(a.Overflowed());
    EXPECT_EQ(a.Count(), FrameRecord::capacity);
    // Both got the same commands, but what was dropped could differ, so the answer is false.
    EXPECT_FALSE(a.SameAs(b));
    // Clear must also reset the overflow state, or the empty records would still differ.
    a.Clear();
    b.Clear();
    EXPECT_TRUE(a.SameAs(b));
}
