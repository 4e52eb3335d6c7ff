// Entry of the camera viewer: WinMain on Windows, main elsewhere, one start-up path.
#include "capture_opener.h"
#include "log.h"
#include "program.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int StartTavlo() {
    logging::Setup();
    return tavlo::Run(tavlo::SystemCameras());
}

}  // namespace

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return StartTavlo(); }
#else
int main() { return StartTavlo(); }
#endif
