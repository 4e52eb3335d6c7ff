/*
 * Drives command-line X tools through one shell helper and parses their text output into window
 * geometry and pixel colours. No state is kept between calls, so each query starts new processes
 * and sees the screen as it is then. Only the display check looks at an exit status; the other
 * queries judge by whether the text parses.
 */
#include "x_display.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <sys/wait.h>

#include <fmt/format.h>

#include "support.h"

namespace tavlo::test {

CommandResult Shell(const std::string& command) {
    CommandResult result{-1, ""};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // -1 also stands for a shell ended by a signal, which has no exit code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

WindowGeometry FindWindow(const std::string& name) {
    WindowGeometry g;
    const auto r = Shell(fmt::format("xdotool search --name '^{}$' getwindowgeometry --shell 2>/dev/null", name));
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        int v = 0;
        // Only the X line marks the window as found, so empty output leaves the defaults with
        // found false.
        if (std::sscanf(line.c_str(), "X=%d", &v) == 1) g.x = v, g.found = true;
        if (std::sscanf(line.c_str(), "Y=%d", &v) == 1) g.y = v;
        if (std::sscanf(line.c_str(), "WIDTH=%d", &v) == 1) g.width = v;
        if (std::sscanf(line.c_str(), "HEIGHT=%d", &v) == 1) g.height = v;
    }
    return g;
}

std::optional<cv::Rect> ViewerPlacement() {
    const WindowGeometry g = FindWindow("Tavlo");
    if (!g.found) return std::nullopt;
    return cv::Rect(g.x, g.y, g.width, g.height);
}

cv::Vec3b ScreenPixel(int x, int y) {
    const auto r = Shell(fmt::format("import -window root -depth 8 -crop 1x1+{}+{} txt:- 2>/dev/null", x, y));
    int red = -1, green = -1, blue = -1;
    const auto open = r.output.find("\n0,0: (");
    // The 7 skips the matched text itself, up to the red value: "(10,0,0)" is returned as (0, 0,
    // 10).
    if (open != std::string::npos) std::sscanf(r.output.c_str() + open + 7, "%d,%d,%d", &red, &green, &blue);
    return cv::Vec3b(blue, green, red);
}

bool HaveDisplay() { return std::getenv("DISPLAY") != nullptr && Shell("xdpyinfo >/dev/null 2>&1").status == 0; }

void PressEscape() {
    // Focused first (no window manager gives the focus here), then one key press.
    Shell("xdotool search --name '^Tavlo$' windowfocus --sync key Escape 2>/dev/null");
}

}  // namespace tavlo::test
