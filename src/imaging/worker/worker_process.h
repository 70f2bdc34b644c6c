#pragma once
// One running imaging worker, seen from the viewer: started with posix_spawn from a fixed
// path (never looked up through PATH), asked one request at a time under a wall-clock
// limit, killed and reaped when its owner lets it go.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel.h"
#include "worker_limits.h"

namespace imageworker {

class WorkerProcess {
public:
    // Null when the program cannot be started.
    static std::unique_ptr<WorkerProcess> Start(const std::string& program, const WorkerLimits& limits);
    // Kills the worker if it still runs and reaps it.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Sends the request and waits for the response, as long as the worker keeps using
    // processor time: a wall period of the limit's length without any ends the wait. False
    // when the worker died, closed the connection, sent a broken frame or overran; the
    // worker is then of no further use.
    bool Call(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& response, UniqueFd& passedFd);
    // Whether the worker still waits for a request: it has neither gone nor spoken out of turn.
    bool Waiting() const;
    // After a failed Call: whether the worker ended itself on its request's budget, out of
    // processor time (SIGXCPU) or of address space. False for any other end (killed from
    // outside, crashed, stalled, broke the protocol); it waits a moment for the worker to end.
    bool EndedOnItsBudget() const;
    pid_t Pid() const { return FPid; }

private:
    // The worker's processor time so far, in clock ticks, and whether it is running or waiting
    // for a processor now; nothing when it cannot be read.
    struct Activity {
        std::uint64_t Ticks = 0;
        bool Runnable = false;
    };
    std::optional<Activity> CurrentActivity() const;
    WorkerProcess(pid_t pid, UniqueFd socket, std::uint32_t wallMilliseconds)
        : FPid(pid), FSocket(std::move(socket)), FWallMilliseconds(wallMilliseconds)
    {
    }
    pid_t FPid;
    UniqueFd FSocket;
    std::uint32_t FWallMilliseconds;
    bool FStalled = false;  // the last Call gave up on a worker that did nothing
};

// pagolin-imaging in the folder of the running executable.
std::string DefaultWorkerProgram();

}  // namespace imageworker
