#pragma once
// Control of the imaging worker behind the functions of ImageLibrary.h. The viewer needs
// none of this: the first call of ImageLibrary.h starts the worker found beside the running
// executable, with the default limits. Tests and tools choose the program and the limits.
//
// A worker that dies, breaks the protocol or overruns its limits is killed; the call that
// was running fails the way the library fails (null, false, 0, empty), and the next call
// starts a new worker. Documents that were open are reopened there on their next use; a
// document whose own file (a call on it, or one that read its file) made a worker die twice
// is given up instead, and its calls fail from then on without starting a worker. Images held
// from the old worker keep their size and type but have no pixels to show.

#include <string>

#include "worker_limits.h"

namespace imageworker {

// An absolute path; the default is pagolin-imaging in the folder of the running executable.
void SetWorkerProgram(const std::string& path);
// For the next worker started.
void SetWorkerLimits(const WorkerLimits& limits);
// The running worker's process id; 0 when none runs.
int WorkerProcessId();
// Ends the running worker, as after a failure but failing no call.
void StopWorker();

}  // namespace imageworker
