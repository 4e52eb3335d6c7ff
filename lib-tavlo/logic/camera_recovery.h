#pragma once
// When to open again a camera that stopped delivering. Some capture back-ends never deliver
// again on a capture whose device went away (unplugged, or stopped by another capture of the
// same device), so the loop opens the camera anew until frames come back.
#include <chrono>

namespace tavlo {

class CameraRecovery {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kReopenEvery = std::chrono::seconds(2);

    struct Failure {
        bool first;   // the camera delivered (or was just chosen) until this failure
        bool reopen;  // open it again now
    };

    // A read failed at `now`: the first failure only starts the clock; the camera is opened
    // again once failures have lasted kReopenEvery, and every kReopenEvery after that.
    Failure Failed(Clock::time_point now) {
        if (!failing) {
            failing = true;
            lastAttempt = now;
            return {true, false};
        }
        if (now - lastAttempt < kReopenEvery) return {false, false};
        lastAttempt = now;
        return {false, true};
    }

    // A frame arrived; true when it ends a run of failures.
    bool Delivered() {
        const bool recovered = failing;
        failing = false;
        return recovered;
    }

private:
    bool failing = false;
    Clock::time_point lastAttempt{};
};

}  // namespace tavlo
