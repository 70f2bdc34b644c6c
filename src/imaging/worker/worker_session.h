#pragma once
// The imaging worker's lifetime, seen from the client: the program and limits a worker starts
// with, the one running, and its generation. A worker is started by the first call that needs
// one and ended when it fails; each worker started has the next generation, so that a handle
// from an earlier worker is known for one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "worker_limits.h"
#include "worker_process.h"

namespace imageworker {

class WorkerSession {
public:
    void SetProgram(const std::string& path) { FProgram = path; }
    void SetLimits(const WorkerLimits& limits) { FLimits = limits; }

    bool Running() const { return FWorker != nullptr; }
    int Pid() const { return FWorker ? FWorker->Pid() : 0; }
    std::uint64_t Generation() const { return FGeneration; }
    // Whether the running worker holds what it numbered id in that generation.
    bool Holds(std::uint64_t generation, std::uint32_t id) const
    {
        return FWorker && generation == FGeneration && id != 0;
    }
    // Whether the running worker died, or spoke out of turn, since its last call.
    bool FailedBetweenCalls() const { return FWorker && !FWorker->Waiting(); }

    enum class Outcome { Answered, NotStarted, Failed, FailedOnItsBudget };
    // One request and its response, the worker started first if none runs. A worker that
    // failed (FailedOnItsBudget: it ended itself on its request's budget) is to be ended.
    Outcome Call(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& response, UniqueFd& passedFd);
    // Ends the running worker, if any; the next one has the next generation.
    void End();

private:
    std::string FProgram = DefaultWorkerProgram();
    WorkerLimits FLimits;
    std::unique_ptr<WorkerProcess> FWorker;
    std::uint64_t FGeneration = 1;
};

}  // namespace imageworker
