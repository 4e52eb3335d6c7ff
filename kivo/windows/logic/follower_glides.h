#pragma once
// What both engines do between their follower and their glide runner, under their view lock.
#include <mutex>

#include "follower.h"
#include "glide_runner.h"

namespace following {

// Starts the glide a tracking rectangle asked for. Its boundary reaches the follower once the
// glide before has ended (under the runner's lock, then `viewLock`), so that glide's last step
// keeps its own.
inline void StartRequestedGlide(GlideRunner& glide, std::mutex& viewLock, Follower& follower,
                                const GlideRequest& request) {
    glide.Start(request.target, [&] {
        std::lock_guard lock(viewLock);
        follower.SetGlideBoundary(request.boundary);
    });
}

// Where a glide starts (GlideRunner::Steps::position): the point followed; the glide runs from now.
inline geometry::Point StartGlide(std::mutex& viewLock, Follower& follower) {
    std::lock_guard lock(viewLock);
    return follower.StartGlide();
}

}  // namespace following
