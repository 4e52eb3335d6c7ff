/*
 * Stateless conversions of numbers, points, colours and paths to the strings the host uses.
 */
#include "tools/kivo-host/text.h"

#include <cstdio>
#include <sstream>

namespace text {

std::string Number(double value) {
    std::ostringstream text;
    // The stream's default precision is six significant digits, so 1234567 comes out as
    // 1.23457e+06.
    text << value;
    return text.str();
}

std::string Point(POINT p) { return "(" + Number(p.x) + ", " + Number(p.y) + ")"; }

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    // `digits` is a minimum width: 0xFF with 6 gives 0x0000FF.
    std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
    return text;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::wstring Widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), size);
    // The length of -1 made the conversion count and write the terminating null, which is dropped
    // here.
    wide.resize(wide.size() - 1);
    return wide;
}

}  // namespace text
