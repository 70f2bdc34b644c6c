#include "client_connection.h"

#include <utility>

namespace imageworker {

Connection& Connection::Instance()
{
    // Never destroyed: handles may be released by other statics at exit. The worker ends
    // with the viewer through its parent-death signal and the closed socket.
    static Connection* connection = new Connection;
    return *connection;
}

bool Connection::Call(const std::vector<std::uint8_t>& request, const Cause& cause,
                      std::vector<std::uint8_t>& response, UniqueFd& passedFd)
{
    switch (Session.Call(request, response, passedFd)) {
    case WorkerSession::Outcome::Answered: return true;
    case WorkerSession::Outcome::NotStarted: return false;
    case WorkerSession::Outcome::Failed: Discard(cause, false); return false;
    case WorkerSession::Outcome::FailedOnItsBudget: Discard(cause, true); return false;
    }
    return false;
}

void Connection::Discard(const Cause& cause, bool budgetSpent)
{
    Session.End();
    HandBack.Forget();  // the worker's pages went with it
    Prepared.Forget();
    Documents.Blame(cause, budgetSpent);
}

bool Connection::Ready(DocumentObject& document)
{
    if (document.Lost) return false;
    if (Session.Holds(document.Generation, document.Id)) return true;
    const auto answer =
        Ask(DocumentRecovery::ReopenRequest(document), Cause{&document, nullptr}, Decode<OpenDocumentResponse>);
    const std::uint32_t id = answer ? answer->Document : 0;
    if (id == 0) {
        // The library no longer opens the file (gone, or changed): nothing to reopen. A worker
        // that died over the reopen has counted its death already.
        if (Session.Running()) document.Lost = true;
        return false;
    }
    document.Id = id;
    document.Generation = Session.Generation();
    return true;
}

void Connection::SendUnlock(DocumentObject& document, std::uint32_t imageId, bool changed)
{
    Ask(UnlockPageRequest{document.Id, imageId, changed}, Cause{&document, nullptr}, Decode<DoneResponse>);
}

void Connection::SendPendingHandBack()
{
    if (const std::optional<PendingHandBack::Page> page = HandBack.Take())
        SendUnlock(*page->Document, page->ImageId, false);
}

std::uint32_t Connection::TakePendingHandBack(const DocumentObject& document)
{
    if (!HandBack.Of(document)) {
        SendPendingHandBack();
        return 0;
    }
    return HandBack.Take()->ImageId;
}

}  // namespace imageworker
