#pragma once
// How the host writes numbers, points and colours in its lines, and the file names it is given.
#include <windows.h>

#include <cstdint>
#include <string>

namespace text {

// As an output stream writes it: integers without a point, fractions as short as they go.
std::string Number(double value);
// "(x, y)".
std::string Point(POINT p);
// "0x" and `digits` upper-case hex digits.
std::string Hex(std::uint32_t value, int digits);
// The file name after the last / or \.
std::string BaseName(const std::string& path);
// A path in the system's code page as Windows' wide-character calls take it.
std::wstring Widen(const std::string& text);

}  // namespace text
