#pragma once
// Confinement of the worker process, applied once at start before it reads any request.

#include <cstdint>
#include <optional>

#include "worker_limits.h"

namespace imageworker {

// Dies with the viewer, closes every descriptor but the standard ones and keepFd, limits
// address space and open files, makes the clock of its requests, allows no core dump, takes no new privileges, and installs
// a system-call filter that refuses networking, running programs and debugging others. Threads
// stay allowed: the JPEG-2000 codec decodes on several, and the request's clock counts the
// time of them all. An allocation that fails where no caller can answer it ends the worker
// with OutOfMemoryStatus.
// False when a step that must succeed failed; the worker then does not serve.
bool ConfineWorker(const WorkerLimits& limits, int keepFd, int expectedParent);

// Limits the processor time of the request about to run (or of the work it is about to do)
// to cpuSeconds from now: the worker is ended beyond them. Needs ConfineWorker first.
void StartRequestClock(std::uint32_t cpuSeconds);

// Limits the address space of the work about to run to what the process holds now and
// moreBytes beyond it, within the worker's address-space limit; none lifts the limit back to
// that. Allocations beyond it fail and are answered as the library answers them. Nothing in
// a sanitized build, which runs without an address-space limit.
void LimitRequestMemory(std::optional<std::uint64_t> moreBytes);

}  // namespace imageworker
