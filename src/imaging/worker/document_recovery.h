#pragma once
// Reopening documents after a worker's death. It owns the list of the documents the viewer has
// open and the blame for each death: a death over a document's own file counts against that
// document (its second one gives it up), and a death on a page's budget spends that page. The
// documents keep the counts themselves (DocumentObject); Connection::Ready reopens one in the
// next worker on its next use.

#include <functional>
#include <set>

#include "client_handles.h"

namespace imageworker {

class DocumentRecovery {
public:
    void Opened(DocumentObject* document) { FDocuments.insert(document); }
    void Closed(DocumentObject* document) { FDocuments.erase(document); }
    bool IsOpen(const DocumentObject* document) const { return FDocuments.count(document) != 0; }
    // After the worker died on a call with that cause; budgetSpent when it ended itself on
    // the call's budget.
    void Blame(const Cause& cause, bool budgetSpent);
    // The request that opens the document again: it never creates the file anew, since a
    // reopen must not empty what the first open created.
    static OpenDocumentRequest ReopenRequest(const DocumentObject& document);

private:
    std::set<DocumentObject*, std::less<>> FDocuments;
};

}  // namespace imageworker
