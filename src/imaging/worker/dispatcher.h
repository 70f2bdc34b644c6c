#pragma once
// The worker's side of the conversation: each request answered by the in-process image
// library, the worker keeping the library's handles and the viewer seeing numbers only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "channel.h"
#include "imaging/ImageLibrary.h"
#include "messages.h"
#include "protocol.h"
#include "shared_pixels.h"
#include "worker_limits.h"

namespace imageworker {

class Dispatcher {
public:
    Dispatcher() = default;
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // The response to one request; pixels, if any, in passedFd. Raises ProtocolError for a
    // request that breaks the protocol.
    std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& request, UniqueFd& passedFd);

private:
    // One request's handler: it decodes the request from in, has the library answer it and
    // encodes the response into out.
    using Handler = void (Dispatcher::*)(Reader& in, Writer& out, UniqueFd& passedFd);
    // Raises ProtocolError for an op no handler answers.
    static Handler HandlerFor(Op op);

    void FormatFromFileName(Reader& in, Writer& out, UniqueFd& passedFd);
    void FileTypeFromContent(Reader& in, Writer& out, UniqueFd& passedFd);
    void FormatInfo(Reader& in, Writer& out, UniqueFd& passedFd);
    void OpenDocument(Reader& in, Writer& out, UniqueFd& passedFd);
    void CloseDocument(Reader& in, Writer& out, UniqueFd& passedFd);
    void LockPage(Reader& in, Writer& out, UniqueFd& passedFd);
    void UnlockPage(Reader& in, Writer& out, UniqueFd& passedFd);
    void Allocate(Reader& in, Writer& out, UniqueFd& passedFd);
    void Load(Reader& in, Writer& out, UniqueFd& passedFd);
    void Unload(Reader& in, Writer& out, UniqueFd& passedFd);
    void Save(Reader& in, Writer& out, UniqueFd& passedFd);
    void Export(Reader& in, Writer& out, UniqueFd& passedFd);
    void WritesAsIs(Reader& in, Writer& out, UniqueFd& passedFd);
    void PrepareDisplay(Reader& in, Writer& out, UniqueFd& passedFd);

    struct Image {
        imagelib::ImageHandle Handle = nullptr;
        std::uint32_t Lender = 0;  // the document that lent the page, or 0
    };

    std::uint32_t Keep(imagelib::ImageHandle image, std::uint32_t lender);
    ImageInfo Describe(std::uint32_t id) const;
    Image* FindImage(std::uint32_t id);
    imagelib::DocumentHandle FindDocument(std::uint32_t id) const;
    void HandBack(std::uint32_t imageId, bool changed);
    // A page handed back by the document that lent it; any other id is ignored.
    void HandBackIfLentBy(std::uint32_t documentId, std::uint32_t imageId, bool changed);
    // Closes the document, its lent pages handed back first.
    void Close(std::uint32_t documentId, int flags);
    // The image's display pixels, written into a pixel file passed in passedFd; none when the
    // image is unknown or the library cannot convert it. Raises EOutOfMemory when they would
    // exceed the budget, before it writes anything.
    std::optional<DisplayDescription> Display(std::uint32_t imageId, std::uint32_t background, std::uint32_t reusable,
                                              UniqueFd& passedFd);
    // The same, but a display beyond the memory budget is answered as none.
    std::optional<DisplayDescription> DisplayIfAffordable(std::uint32_t imageId, std::uint32_t background,
                                                          std::uint32_t reusable, UniqueFd& passedFd);
    // The pixels in shared memory: one of the last two files written, reused when the viewer
    // says it has let go of it (it keeps the pixels it shows, so pages alternate between
    // two files), else a new one.
    int SharePixels(const PixelRows& rows, std::uint32_t reusable);

    std::map<std::uint32_t, imagelib::DocumentHandle> FDocuments;
    std::map<std::uint32_t, Image> FImages;
    std::uint32_t FNextId = 1;
    std::unique_ptr<PixelFileWriter> FPixelFile;  // the latest
    std::uint32_t FPixelFileId = 0;
    std::unique_ptr<PixelFileWriter> FOlderPixelFile;  // the one before
    std::uint32_t FOlderPixelFileId = 0;
};

// Answers requests on the socket until the viewer closes it. Answers the exit status: 0 after
// an orderly close, 1 after a broken frame or a lost connection.
int ServeRequests(int socket, const WorkerLimits& limits);

}  // namespace imageworker
