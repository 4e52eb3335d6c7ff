#pragma once
// What one overlay frame draws, as a short list of plain commands. The renderer records a frame
// first and presents it only when it differs from the frame before: a pointer that rests, or an
// overlay with nothing to draw, costs no drawing and no presentation. Fixed capacity, no
// allocation.
#include <array>
#include <cstddef>
#include <cstdint>

struct DrawCommand {
    enum class Kind : uint8_t { Color, StrokeWidth, StrokeStyle, Line, Rectangle };
    Kind kind = Kind::Color;
    // Color: r, g, b, a; StrokeWidth: width; StrokeStyle: the prepared style's index; Line: x0,
    // y0, x1, y1; Rectangle: left, top, right, bottom.
    std::array<float, 4> values{};
    bool operator==(const DrawCommand&) const = default;
};

class FrameRecord {
public:
    static constexpr std::size_t capacity = 64;

    void Clear() {
        count = 0;
        overflowed = false;
    }
    // A frame with more commands than the capacity is never taken as unchanged.
    void Add(const DrawCommand& command) {
        if (count == capacity) {
            overflowed = true;
            return;
        }
        commands[count++] = command;
    }
    bool SameAs(const FrameRecord& other) const;

    std::size_t Count() const { return count; }
    bool Overflowed() const { return overflowed; }
    const DrawCommand& operator[](std::size_t i) const { return commands[i]; }

private:
    std::array<DrawCommand, capacity> commands{};
    std::size_t count = 0;
    bool overflowed = false;
};
