// Entry of the camera viewer: WinMain on Windows, main elsewhere, one start-up path.
#include "capture_opener.h"
#include "log.h"
#include "log_macros.h"
#include "program.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int StartTavlo() {
    logging::Setup();
    try {
        return tavlo::Run(tavlo::SystemCameras());
    } catch (const std::exception& e) {
        // E.g. the window toolkit failing before the loop runs.
        LOG_ERROR("Failed to run with {}", e.what());
    } catch (...) {
        LOG_ERROR("Failed to run with {}", "unknown exception");
    }
    spdlog::default_logger_raw()->flush();
    return 1;
}

}  // namespace

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return StartTavlo(); }
#else
int main() { return StartTavlo(); }
#endif
