#pragma once
// The client's one connection to the imaging worker, under its one mutex. It composes the
// parts that each own one concern (the worker's lifetime, reopening documents after a death,
// the pixel-file record, the pending page hand-back, the prepared display pixels), asks the
// worker for the functions of ImageLibrary.h and, when a call fails, ends the worker and tells
// each part.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "client_handles.h"
#include "document_recovery.h"
#include "messages.h"
#include "page_hand_back.h"
#include "pixel_file_cache.h"
#include "platform/system/sysutils.h"
#include "prepared_display.h"
#include "protocol.h"
#include "worker_session.h"

namespace imageworker {

// What the library says of a format; it never changes while the viewer runs.
struct FormatFacts {
    bool Reading = false;
    std::string Extensions;
    std::string Description;
};

class Connection {
public:
    static Connection& Instance();

    std::mutex Mutex;
    WorkerSession Session;
    DocumentRecovery Documents;
    PixelFileCache PixelFiles;
    PendingHandBack HandBack;
    PreparedDisplay Prepared;
    std::map<int, FormatFacts> Formats;

    // Whether the running worker holds the image.
    bool Live(const ImageObject& image) const { return Session.Holds(image.Generation, image.Id); }
    std::uint32_t ReusablePixelFile() const { return PixelFiles.Reusable(Session.Generation()); }

    // One request and its response; false when the worker failed, which is then replaced.
    bool Call(const std::vector<std::uint8_t>& request, const Cause& cause, std::vector<std::uint8_t>& response,
              UniqueFd& passedFd);
    // Ends the worker after a failure blamed on cause, and everything that was its.
    void Discard(const Cause& cause, bool budgetSpent = false);

    // A document opened by an earlier worker is opened again in this one.
    bool Ready(DocumentObject& document);
    // Hands a page back to the document that lent it.
    void SendUnlock(DocumentObject& document, std::uint32_t imageId, bool changed);
    // Sends the pending hand-back, if any, as a request of its own.
    void SendPendingHandBack();
    // The pending hand-back's page when it is of the document, taken off; any other is sent.
    std::uint32_t TakePendingHandBack(const DocumentObject& document);

    // Sends the request and decodes the response with decode. Nothing when the worker failed
    // or broke the protocol (it is then replaced) or answered with a failure; an OutOfMemory
    // answer raises EOutOfMemory when raisesOutOfMemory. The file passed with a response
    // goes to passedFd when the caller asks for it.
    template <class Request, class DecodeAnswer>
    auto Ask(const Request& request, const Cause& cause, DecodeAnswer decode, UniqueFd* passedFd = nullptr,
             bool raisesOutOfMemory = false) -> std::optional<std::invoke_result_t<DecodeAnswer, Reader&>>
    {
        std::vector<std::uint8_t> response;
        UniqueFd passed;
        if (!Call(Frame(request), cause, response, passed)) return std::nullopt;
        std::optional<std::string> outOfMemory;
        try {
            Reader in(response);
            switch (ResponseStatus(response)) {
            case Status::Ok: {
                auto answer = decode(in);
                if (passedFd) *passedFd = std::move(passed);
                return answer;
            }
            case Status::OutOfMemory: outOfMemory = Decode<OutOfMemoryResponse>(in).Message; break;
            default: return std::nullopt;
            }
        } catch (const ProtocolError&) {
            Discard(cause);
            return std::nullopt;
        }
        if (raisesOutOfMemory) throw EOutOfMemory(*outOfMemory);
        return std::nullopt;
    }

private:
    Connection() = default;
};

}  // namespace imageworker
