/*
 * Charges a worker's death to the open documents over the call's file, and rebuilds a document's
 * open request from the settings it kept.
 */
#include "document_recovery.h"

namespace imageworker {

void DocumentRecovery::Blame(const Cause& cause, bool budgetSpent)
{
    for (DocumentObject* document : FDocuments) {
        const bool itsFile = document == cause.Document || (cause.FileName && document->FileName == *cause.FileName);
        if (!itsFile) continue;
        // A death on the budget with a known page spends that page only. Any other death counts,
        // and the second one loses the document.
        if (budgetSpent && cause.Page >= 0)
            document->SpentPages.insert(cause.Page);
        else if (++document->Deaths >= 2)
            document->Lost = true;
    }
}

OpenDocumentRequest DocumentRecovery::ReopenRequest(const DocumentObject& document)
{
    return OpenDocumentRequest{.Format = document.LibraryFormat,
                               .FileName = document.FileName,
                               .CreateNew = false,
                               .ReadOnly = document.ReadOnly,
                               .KeepCacheInMemory = document.KeepCacheInMemory,
                               .Flags = document.Flags};
}

}  // namespace imageworker
