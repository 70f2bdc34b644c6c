/*
 * Starts a worker on the first Call that finds none; End drops it and moves to the next
 * generation.
 */
#include "worker_session.h"

namespace imageworker {

WorkerSession::Outcome WorkerSession::Call(const std::vector<std::uint8_t>& request,
                                           std::vector<std::uint8_t>& response, UniqueFd& passedFd)
{
    if (!FWorker) FWorker = WorkerProcess::Start(FProgram, FLimits);
    if (!FWorker) return Outcome::NotStarted;
    if (FWorker->Call(request, response, passedFd)) return Outcome::Answered;
    // A failed worker stays held until the caller calls End.
    return FWorker->EndedOnItsBudget() ? Outcome::FailedOnItsBudget : Outcome::Failed;
}

void WorkerSession::End()
{
    FWorker.reset();
    ++FGeneration;
}

}  // namespace imageworker
