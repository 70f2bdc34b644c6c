#pragma once
// A page handed back whose request is not sent yet, of the running worker only. Paging hands a
// page back and at once locks the next of the same document, so the hand-back rides on that
// lock and saves a round trip; any other request sends it on its own first, so the worker
// always sees the calls in the order they were made (Connection sends it).

#include <cstdint>
#include <optional>
#include <utility>

#include "client_handles.h"

namespace imageworker {

class PendingHandBack {
public:
    struct Page {
        DocumentObject* Document = nullptr;
        std::uint32_t ImageId = 0;
    };
    void Hold(DocumentObject* document, std::uint32_t imageId) { FPage = Page{document, imageId}; }
    // When the worker that lent the page is gone.
    void Forget() { FPage.reset(); }
    bool Of(const DocumentObject& document) const { return FPage && FPage->Document == &document; }
    // The page held, if any, taken off.
    std::optional<Page> Take() { return std::exchange(FPage, std::nullopt); }

private:
    std::optional<Page> FPage;
};

}  // namespace imageworker
