// The functions of ImageLibrary.h answered by the imaging worker, through the client's one
// connection to it (client_connection.h). The handles are the client's own objects
// (client_handles.h), so only work on pixels and files crosses to the worker.

#include "client.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "client_connection.h"
#include "client_handles.h"
#include "imaging/ImageLibrary.h"
#include "messages.h"
#include "platform/system/sysutils.h"
#include "protocol.h"
#include "shared_pixels.h"

namespace imageworker {

namespace {

const FormatFacts& FactsOf(Connection& connection, imagelib::Format format)
{
    const auto known = connection.Formats.find(format);
    if (known != connection.Formats.end()) return known->second;
    const auto answer = connection.Ask(FormatInfoRequest{format}, Cause{}, Decode<FormatInfoResponse>);
    // A failed call is asked again next time; the library's table never changes.
    static FormatFacts unknown;
    if (!answer) return unknown = FormatFacts{};
    return connection.Formats[format] = FormatFacts{answer->Reading, answer->Extensions, answer->Description};
}

imagelib::ImageHandle Adopt(Connection& connection, const ImageInfo& info, DocumentObject* lender, int page = -1)
{
    // An image the library made always has a size and a depth; anything else is a broken answer.
    if (info.Id == 0 || info.Width <= 0 || info.Height <= 0 || info.BitsPerPixel <= 0) return nullptr;
    auto image = std::make_unique<ImageObject>();
    image->Id = info.Id;
    image->Generation = connection.Session.Generation();
    image->Type = static_cast<imagelib::ImageType>(info.Type);
    image->BitsPerPixel = info.BitsPerPixel;
    image->Width = info.Width;
    image->Height = info.Height;
    image->Lender = lender;
    image->Page = page;
    return image.release();  // owned by the caller's handle until Unload or UnlockPage
}

// The library's messages of one call, for a caller that asked for them.
void TakeMessages(std::vector<std::string>& read, imagelib::Messages* messages)
{
    if (messages) *messages = std::move(read);
}

// Display pixels as the worker described and passed them; none when it passed no file, or
// more than this process can map.
std::optional<DisplayReply> WithPixelFile(std::optional<DisplayDescription>& display, UniqueFd& passedFd)
{
    if (!display || display->Size > SIZE_MAX || !passedFd.Valid()) return std::nullopt;
    return DisplayReply{std::move(*display), std::move(passedFd)};
}

}  // namespace

void SetWorkerProgram(const std::string& path)
{
    Connection& connection = Connection::Instance();
    std::lock_guard lock(connection.Mutex);
    connection.Session.SetProgram(path);
}

void SetWorkerLimits(const WorkerLimits& limits)
{
    Connection& connection = Connection::Instance();
    std::lock_guard lock(connection.Mutex);
    connection.Session.SetLimits(limits);
}

int WorkerProcessId()
{
    Connection& connection = Connection::Instance();
    std::lock_guard lock(connection.Mutex);
    return connection.Session.Pid();
}

void StopWorker()
{
    Connection& connection = Connection::Instance();
    std::lock_guard lock(connection.Mutex);
    if (connection.Session.Running()) connection.Discard(Cause{});
}

}  // namespace imageworker

namespace imagelib {

using imageworker::Cause;
using imageworker::Connection;
using imageworker::DisplayReply;
using imageworker::Op;
using imageworker::Reader;
using imageworker::UniqueFd;

namespace {

// The connection, locked, for a call to the worker. Unless the call takes the pending
// hand-back itself (keepHandBack), that is sent first.
Connection& Locked(std::unique_lock<std::mutex>& lock, bool keepHandBack = false)
{
    Connection& connection = Connection::Instance();
    lock = std::unique_lock(connection.Mutex);
    // A worker that died between calls is let go before this call looks at its handles, so
    // the call reopens what it needs and nothing is blamed on it.
    if (connection.Session.FailedBetweenCalls()) connection.Discard(Cause{});
    if (!keepHandBack) connection.SendPendingHandBack();
    return connection;
}

}  // namespace

// The worker silences the library itself.
void Initialize() {}

// ---- Format table ---------------------------------------------------------------------------

Format FormatFromFileName(const std::string& fileName)
{
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    const auto answer =
        connection.Ask(imageworker::FormatFromFileNameRequest{fileName}, Cause{},
                       imageworker::Decode<imageworker::FormatResponse>);
    return answer ? answer->Format : FIF_UNKNOWN;
}

Format FileTypeFromContent(const std::string& fileName)
{
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    const auto answer = connection.Ask(imageworker::FileTypeFromContentRequest{fileName}, Cause{nullptr, &fileName},
                                       imageworker::Decode<imageworker::FormatResponse>);
    return answer ? answer->Format : FIF_UNKNOWN;
}

bool SupportsReading(Format format)
{
    std::unique_lock<std::mutex> lock;
    return imageworker::FactsOf(Locked(lock), format).Reading;
}

std::string ExtensionList(Format format)
{
    std::unique_lock<std::mutex> lock;
    return imageworker::FactsOf(Locked(lock), format).Extensions;
}

std::string Description(Format format)
{
    std::unique_lock<std::mutex> lock;
    return imageworker::FactsOf(Locked(lock), format).Description;
}

// ---- Documents -------------------------------------------------------------------------------

DocumentHandle OpenDocument(Format format, const std::string& fileName, bool createNew, bool readOnly,
                            bool keepCacheInMemory, int flags, Messages* messages)
{
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    const imageworker::OpenDocumentRequest request{format, fileName, createNew, readOnly, keepCacheInMemory, flags};
    auto answer =
        connection.Ask(request, Cause{nullptr, &fileName}, imageworker::Decode<imageworker::OpenDocumentResponse>);
    if (!answer) return nullptr;
    imageworker::TakeMessages(answer->Messages, messages);
    if (answer->Document == 0) return nullptr;
    auto document = std::make_unique<DocumentObject>();
    document->Id = answer->Document;
    document->Generation = connection.Session.Generation();
    document->LibraryFormat = format;
    document->FileName = fileName;
    document->ReadOnly = readOnly;
    document->KeepCacheInMemory = keepCacheInMemory;
    document->Flags = flags;
    document->Pages = answer->Pages;
    connection.Documents.Opened(document.get());
    return document.release();  // owned by the caller's handle until CloseDocument
}

void CloseDocument(DocumentHandle document, int flags)
{
    if (!document) return;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock, true);
    // Closing hands back every page the document still lends, a pending one too.
    connection.TakePendingHandBack(*document);
    std::unique_ptr<DocumentObject> owned(document);
    connection.Documents.Closed(document);
    if (!connection.Session.Holds(document->Generation, document->Id)) return;
    connection.Ask(imageworker::CloseDocumentRequest{document->Id, flags}, Cause{document, nullptr},
                   imageworker::Decode<imageworker::DoneResponse>);
}

int PageCount(DocumentHandle document) { return document ? document->Pages : 0; }

ImageHandle LockPage(DocumentHandle document, int page, Messages* messages)
{
    if (!document) return nullptr;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock, true);
    const std::uint32_t handBack = connection.TakePendingHandBack(*document);
    if (document->SpentPages.count(page) != 0) {
        // The hand-back, if any, goes on its own; the page is not asked for.
        if (handBack != 0) connection.SendUnlock(*document, handBack, false);
        return nullptr;
    }
    if (!connection.Ready(*document)) return nullptr;
    // A document on show gets the display pixels of its next page with the lock, which saves
    // the viewer's PrepareDisplay its round trip.
    const bool display = document->Shown;
    const std::uint32_t background = document->ShownBackground;
    if (display) connection.Prepared.Forget();  // the worker may write over their file
    const imageworker::LockPageRequest request{.Document = document->Id,
                                               .Page = page,
                                               .HandBack = handBack,
                                               .Display = display,
                                               .Background = background,
                                               .ReusablePixelFile = display ? connection.ReusablePixelFile() : 0};
    UniqueFd passedFd;
    auto answer = connection.Ask(
        request, Cause{document, nullptr, page},
        [display](Reader& in) { return imageworker::DecodeLockPageResponse(in, display); }, &passedFd);
    if (!answer) return nullptr;
    imageworker::TakeMessages(answer->Messages, messages);
    const ImageHandle lent = imageworker::Adopt(connection, answer->Page, document, page);
    std::optional<DisplayReply> prepared = imageworker::WithPixelFile(answer->Display, passedFd);
    if (lent && prepared) connection.Prepared.Keep(lent->Id, lent->Generation, background, std::move(*prepared));
    return lent;
}

void UnlockPage(DocumentHandle document, ImageHandle page, bool changed)
{
    // The library ignores a page the document did not lend; so do we.
    if (!document || !page || page->Lender != document) return;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    std::unique_ptr<ImageObject> owned(page);
    if (!connection.Live(*page) || document->Generation != page->Generation) return;
    if (connection.Prepared.Of(page->Id)) {
        // Locked but not shown (extracted, say): the next locks of the document come without.
        connection.Prepared.Forget();
        document->Shown = false;
    }
    if (!changed) {
        connection.HandBack.Hold(document, page->Id);
        return;
    }
    connection.SendUnlock(*document, page->Id, changed);
}

// ---- Images ----------------------------------------------------------------------------------

ImageHandle Allocate(ImageType type, int width, int height, int bitsPerPixel)
{
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return nullptr;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    const auto answer = connection.Ask(imageworker::AllocateRequest{type, width, height, bitsPerPixel}, Cause{},
                                       imageworker::Decode<imageworker::ImageResponse>);
    return answer ? imageworker::Adopt(connection, answer->Image, nullptr) : nullptr;
}

ImageHandle Load(Format format, const std::string& fileName, int flags, Messages* messages)
{
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    auto answer = connection.Ask(imageworker::LoadRequest{format, fileName, flags}, Cause{nullptr, &fileName, 0},
                                 imageworker::Decode<imageworker::LoadResponse>);
    if (!answer) return nullptr;
    imageworker::TakeMessages(answer->Messages, messages);
    return imageworker::Adopt(connection, answer->Image, nullptr);
}

void Unload(ImageHandle image)
{
    if (!image) return;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    std::unique_ptr<ImageObject> owned(image);
    if (!connection.Live(*image)) return;
    connection.Ask(imageworker::UnloadRequest{image->Id}, Cause{}, imageworker::Decode<imageworker::DoneResponse>);
}

namespace {

// Save and Export: the image written to a file by the worker.
template <Op Code>
bool WriteImage(Format format, ImageHandle image, const std::string& fileName, int flags)
{
    if (!image) return false;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    if (!connection.Live(*image)) return false;
    const imageworker::WriteImageRequest<Code> request{format, image->Id, fileName, flags};
    const auto answer =
        connection.Ask(request, Cause{image->Lender, nullptr}, imageworker::Decode<imageworker::YesNoResponse>);
    return answer && answer->Yes;
}

}  // namespace

bool Save(Format format, ImageHandle image, const std::string& fileName, int flags)
{
    return WriteImage<Op::Save>(format, image, fileName, flags);
}

bool Export(Format format, ImageHandle image, const std::string& fileName, int flags)
{
    return WriteImage<Op::Export>(format, image, fileName, flags);
}

bool WritesAsIs(Format format, ImageHandle image)
{
    if (!image || format == FIF_UNKNOWN) return false;
    std::unique_lock<std::mutex> lock;
    Connection& connection = Locked(lock);
    if (!connection.Live(*image)) return false;
    const auto answer = connection.Ask(imageworker::WritesAsIsRequest{format, image->Id}, Cause{image->Lender, nullptr},
                                       imageworker::Decode<imageworker::YesNoResponse>);
    return answer && answer->Yes;
}

ImageType TypeOf(ImageHandle image) { return image ? image->Type : FIT_UNKNOWN; }
int BitsPerPixel(ImageHandle image) { return image ? image->BitsPerPixel : 0; }
int Width(ImageHandle image) { return image ? image->Width : 0; }
int Height(ImageHandle image) { return image ? image->Height : 0; }

// ---- Display ---------------------------------------------------------------------------------

namespace {

// The viewer's hold on the worker's pixel file while a DisplayPixels reads it: the worker
// writes the next pixels into that file only once no hold is left.
class SharedPixelsHold {
public:
    SharedPixelsHold(std::shared_ptr<const imageworker::PixelMapping> mapping, std::uint32_t file,
                     std::uint64_t generation)
        : FMapping(std::move(mapping)), FFile(file), FGeneration(generation)
    {
    }
    ~SharedPixelsHold()
    {
        Connection& connection = Connection::Instance();
        std::lock_guard lock(connection.Mutex);
        connection.PixelFiles.Unmapped(FFile, FGeneration);
    }
    SharedPixelsHold(const SharedPixelsHold&) = delete;
    SharedPixelsHold& operator=(const SharedPixelsHold&) = delete;
    std::uint8_t* Data() const { return FMapping->Data(); }

private:
    std::shared_ptr<const imageworker::PixelMapping> FMapping;
    std::uint32_t FFile;
    std::uint64_t FGeneration;
};

}  // namespace

DisplayPixels PrepareDisplay(ImageHandle image, std::uint32_t background)
{
    std::shared_ptr<const SharedPixelsHold> hold;
    DisplayReply display;
    {
        std::unique_lock<std::mutex> lock;
        Connection& connection = Locked(lock);
        if (!image || !connection.Live(*image)) return DisplayPixels();
        // A page may outlive the document that lent it; only an open one is marked.
        if (image->Lender && connection.Documents.IsOpen(image->Lender)) {
            image->Lender->Shown = true;
            image->Lender->ShownBackground = background;
        }
        std::optional<DisplayReply> reply = connection.Prepared.Take(image->Id, image->Generation, background);
        if (!reply) {
            const imageworker::PrepareDisplayRequest request{image->Id, background, connection.ReusablePixelFile()};
            UniqueFd passedFd;
            auto answer = connection.Ask(request, Cause{image->Lender, nullptr, image->Page},
                                         imageworker::Decode<imageworker::PrepareDisplayResponse>, &passedFd, true);
            if (answer) reply = imageworker::WithPixelFile(answer->Display, passedFd);
        }
        if (!reply) return DisplayPixels();
        // The viewer's own budget is applied before anything is mapped: the bitmap to be made
        // of the pixels (raises EOutOfMemory beyond it).
        const imageworker::DisplayDescription& description = reply->Description;
        CheckMemoryBudget(description.Size);
        if (DIBitmapBytes(description.Header) == 0) return DisplayPixels();
        auto mapping = connection.PixelFiles.Map(description.PixelFile, std::move(reply->File),
                                                 static_cast<std::size_t>(description.Size), connection.Session.Generation());
        if (!mapping) return DisplayPixels();
        // Counted by Map; the hold gives the count back, so it is made with the lock let go.
        display = std::move(*reply);
        const std::uint64_t generation = connection.Session.Generation();
        lock.unlock();
        hold = std::make_shared<const SharedPixelsHold>(std::move(mapping), display.Description.PixelFile, generation);
    }
    DisplayPixels out;
    out.FHeader = display.Description.Header;
    out.FColors = std::move(display.Description.Colors);
    out.FConverted = display.Description.Converted;
    out.FBits = hold->Data();
    out.FSharedBits = hold->Data();
    out.FSharedPixels = std::move(hold);
    return out;
}

}  // namespace imagelib
