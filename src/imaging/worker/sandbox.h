#pragma once
// Confinement of the worker process, applied once at start before it reads any request.

#include <cstdint>

#include "worker_limits.h"

namespace imageworker {

// Dies with the viewer, closes every descriptor but the standard ones and keepFd, limits
// address space and open files, makes the clock of its requests, allows no core dump, takes no new privileges, and installs
// a system-call filter that refuses networking, running programs and debugging others.
// False when a step that must succeed failed; the worker then does not serve.
bool ConfineWorker(const WorkerLimits& limits, int keepFd, int expectedParent);

// Limits the processor time of the request about to run to the limit's seconds from now: the
// worker is ended beyond them. Needs ConfineWorker first.
void StartRequestClock(std::uint32_t cpuSeconds);

}  // namespace imageworker
