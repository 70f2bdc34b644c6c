/*
 * Answers the client's requests inside the worker by calling the imaging library and holding its
 * handles under numbers the client names them by. FImages and FDocuments map those numbers to
 * handles, and FNextId numbers images, documents and pixel files alike. ServeRequests reads one
 * frame at a time, resets the per-request CPU clock and memory limit, and passes the frame to
 * Answer. Answer finds the handler for the request's op, and the handler decodes the request,
 * calls the library and encodes the response. Display pixels go back as a descriptor for one of
 * two rotating pixel files, sent alongside the response frame.
 */
#include "dispatcher.h"

#include <fcntl.h>
#include <malloc.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "platform/system/sysutils.h"
#include "messages.h"
#include "protocol.h"
#include "request_budget.h"
#include "sandbox.h"
#include "shared_pixels.h"

namespace imageworker {

namespace {

// The heap keeps what a page frees for the next page of the document (fresh memory costs a
// fault a page); when a document closes or an image goes, the viewer is done with those
// pages, and a huge one's memory goes back to the system.
void GiveBackFreedMemory() { ::malloc_trim(0); }

}  // namespace

Dispatcher::~Dispatcher()
{
    // Ids are collected first because Close erases from FDocuments, which would invalidate the
    // loop's iterator.
    std::vector<std::uint32_t> open;
    for (const auto& [id, document] : FDocuments) open.push_back(id);
    // Close hands back every page a document lent, so only images the documents did not lend are
    // left to unload here.
    for (std::uint32_t id : open) Close(id, 0);
    for (auto& [id, image] : FImages) imagelib::Unload(image.Handle);
}

std::uint32_t Dispatcher::Keep(imagelib::ImageHandle image, std::uint32_t lender)
{
    // A null handle is kept as id 0; Describe then answers an ImageInfo with Id 0, which the
    // client's Adopt turns into a null handle.
    if (!image) return 0;
    const std::uint32_t id = FNextId++;
    FImages[id] = Image{image, lender};
    return id;
}

ImageInfo Dispatcher::Describe(std::uint32_t id) const
{
    ImageInfo info;
    const auto found = FImages.find(id);
    // An unknown id answers the default ImageInfo, so the client sees no image rather than a
    // protocol break.
    if (found == FImages.end()) return info;
    const imagelib::ImageHandle image = found->second.Handle;
    info.Id = id;
    info.Type = imagelib::TypeOf(image);
    info.BitsPerPixel = imagelib::BitsPerPixel(image);
    info.Width = imagelib::Width(image);
    info.Height = imagelib::Height(image);
    return info;
}

Dispatcher::Image* Dispatcher::FindImage(std::uint32_t id)
{
    const auto found = FImages.find(id);
    return found == FImages.end() ? nullptr : &found->second;
}

imagelib::DocumentHandle Dispatcher::FindDocument(std::uint32_t id) const
{
    const auto found = FDocuments.find(id);
    return found == FDocuments.end() ? nullptr : found->second;
}

void Dispatcher::HandBack(std::uint32_t imageId, bool changed)
{
    Image* image = FindImage(imageId);
    if (!image) return;
    // A page whose lender is still open goes back through UnlockPage; one whose lender is 0 or
    // already closed is unloaded instead.
    if (const imagelib::DocumentHandle lender = FindDocument(image->Lender))
        imagelib::UnlockPage(lender, image->Handle, changed);
    else
        imagelib::Unload(image->Handle);
    FImages.erase(imageId);
}

void Dispatcher::HandBackIfLentBy(std::uint32_t documentId, std::uint32_t imageId, bool changed)
{
    const Image* image = FindImage(imageId);
    // The lender must match, so a request that names a page with the wrong document leaves the
    // page alone.
    if (image && image->Lender == documentId) HandBack(imageId, changed);
}

void Dispatcher::Close(std::uint32_t id, int flags)
{
    const imagelib::DocumentHandle document = FindDocument(id);
    if (!document) return;
    // Pages the viewer did not hand back would dangle once the document is gone.
    std::vector<std::uint32_t> lent;
    // Ids are gathered before any hand-back because HandBack erases from FImages.
    for (const auto& [imageId, image] : FImages)
        if (image.Lender == id) lent.push_back(imageId);
    // Pages go back before CloseDocument, while their lender is still a valid handle.
    for (std::uint32_t imageId : lent) HandBack(imageId, false);
    imagelib::CloseDocument(document, flags);
    FDocuments.erase(id);
}

int Dispatcher::SharePixels(const PixelRows& rows, std::uint32_t reusable)
{
    // Two files rotate, and reusable names the one the client no longer maps. For example, a first
    // call with reusable 0 makes file 7. A second call with 0, while 7 is still mapped, makes 8
    // and keeps 7 as the older file. A third call with reusable 7 swaps 7 back in and writes into
    // it.
    if (reusable != 0 && reusable == FOlderPixelFileId && FOlderPixelFile && FOlderPixelFile->Valid()) {
        std::swap(FPixelFile, FOlderPixelFile);
        std::swap(FPixelFileId, FOlderPixelFileId);
    } else if (reusable == 0 || reusable != FPixelFileId || !FPixelFile || !FPixelFile->Valid()) {
        FOlderPixelFile = std::move(FPixelFile);
        FOlderPixelFileId = FPixelFileId;
        FPixelFile = std::make_unique<PixelFileWriter>();
        FPixelFileId = FPixelFile->Valid() ? FNextId++ : 0;
    }
    // On a failed write no file is current and the id is 0, so the next call starts afresh.
    if (!FPixelFile->Valid() || !FPixelFile->Write(rows)) {
        FPixelFile.reset();
        FPixelFileId = 0;
        return -1;
    }
    // The duplicate is what travels with the response and is closed after sending, so the writer
    // keeps its own descriptor.
    const int passed = ::fcntl(FPixelFile->Fd(), F_DUPFD_CLOEXEC, 0);
    // Large pixels are the viewer's alone once passed: their memory goes when it lets go.
    if (rows.Size() > LargePixelFile) FPixelFile.reset();
    return passed;
}

std::optional<DisplayDescription> Dispatcher::Display(std::uint32_t imageId, std::uint32_t background,
                                                     std::uint32_t reusable, UniqueFd& passedFd)
{
    Image* image = FindImage(imageId);
    if (!image) return std::nullopt;
    const imagelib::DisplayPixels pixels = imagelib::PrepareDisplay(image->Handle, background);
    const TBitmapInfoHeader& header = pixels.Header();
    // Width and height are taken as magnitudes because a negative biHeight marks top-down rows.
    const std::uint64_t stride = DIBRowBytes(std::uint64_t(std::abs(header.biWidth)), header.biBitCount);
    const std::uint64_t size = stride * std::uint64_t(std::abs(header.biHeight));
    // Sent top-down, the order the viewer's bitmaps keep their rows in, so that the viewer
    // shows them where they are.
    const PixelRows rows{pixels.Bits(), static_cast<std::size_t>(stride), static_cast<std::size_t>(std::abs(header.biHeight)),
                         header.biHeight > 0};
    // The last flag asks for rows to be reversed when the library's pixels are bottom-up (positive
    // biHeight). With biHeight 200, the rows are flipped and the header sent says -200.
    if (!pixels.Empty() && size > 0 && pixels.Colors().size() <= MaxColors) passedFd.Reset(SharePixels(rows, reusable));
    // Empty pixels, zero size, too many colours or a failed write or dup all leave passedFd
    // invalid, and then no description is sent.
    if (!passedFd.Valid()) return std::nullopt;
    DisplayDescription display;
    display.Converted = pixels.Converted();
    display.Header = header;
    display.Header.biHeight = -std::abs(header.biHeight);
    display.Colors = pixels.Colors();
    display.Size = size;
    display.PixelFile = FPixelFileId;
    return display;
}

std::optional<DisplayDescription> Dispatcher::DisplayIfAffordable(std::uint32_t imageId, std::uint32_t background,
                                                                 std::uint32_t reusable, UniqueFd& passedFd)
{
    // Memory failures are caught here so that the lock's response still goes out with its page
    // lent. The client's later PrepareDisplay call then meets the failure itself.
    try {
        return Display(imageId, background, reusable, passedFd);
    } catch (const EOutOfMemory&) {
        passedFd.Reset();
    } catch (const std::bad_alloc&) {
        passedFd.Reset();
    }
    return std::nullopt;
}

void Dispatcher::FormatFromFileName(Reader& in, Writer& out, UniqueFd&)
{
    const FormatFromFileNameRequest request = Decode<FormatFromFileNameRequest>(in);
    Encode(out, FormatResponse{imagelib::FormatFromFileName(request.FileName)});
}

void Dispatcher::FileTypeFromContent(Reader& in, Writer& out, UniqueFd&)
{
    const FileTypeFromContentRequest request = Decode<FileTypeFromContentRequest>(in);
    Encode(out, FormatResponse{imagelib::FileTypeFromContent(request.FileName)});
}

void Dispatcher::FormatInfo(Reader& in, Writer& out, UniqueFd&)
{
    const FormatInfoRequest request = Decode<FormatInfoRequest>(in);
    Encode(out, FormatInfoResponse{imagelib::SupportsReading(request.Format), imagelib::ExtensionList(request.Format),
                                   imagelib::Description(request.Format)});
}

void Dispatcher::OpenDocument(Reader& in, Writer& out, UniqueFd&)
{
    const OpenDocumentRequest request = Decode<OpenDocumentRequest>(in);
    OpenDocumentResponse response;
    const imagelib::DocumentHandle document =
        imagelib::OpenDocument(request.Format, request.FileName, request.CreateNew, request.ReadOnly,
                               request.KeepCacheInMemory, request.Flags, &response.Messages);
    if (document) {
        // A failed open leaves Document at its default, which the client treats as no document.
        response.Document = FNextId++;
        FDocuments.emplace(response.Document, document);
    }
    response.Pages = imagelib::PageCount(document);
    Encode(out, response);
}

void Dispatcher::CloseDocument(Reader& in, Writer& out, UniqueFd&)
{
    const CloseDocumentRequest request = Decode<CloseDocumentRequest>(in);
    Close(request.Document, request.Flags);
    GiveBackFreedMemory();
    Encode(out, DoneResponse{});
}

void Dispatcher::LockPage(Reader& in, Writer& out, UniqueFd& passedFd)
{
    const LockPageRequest request = Decode<LockPageRequest>(in);
    // The page the client held back is returned before the next page is locked, in the same round
    // trip.
    HandBackIfLentBy(request.Document, request.HandBack, false);
    LockPageResponse response;
    const imagelib::DocumentHandle document = FindDocument(request.Document);
    const std::uint32_t imageId =
        document ? Keep(imagelib::LockPage(document, request.Page, &response.Messages), request.Document) : 0;
    response.Page = Describe(imageId);
    // A page whose display fails for memory is still lent; its PrepareDisplay reports it.
    response.DisplayAsked = request.Display;
    if (request.Display)
        response.Display = DisplayIfAffordable(imageId, request.Background, request.ReusablePixelFile, passedFd);
    Encode(out, response);
}

void Dispatcher::UnlockPage(Reader& in, Writer& out, UniqueFd&)
{
    const UnlockPageRequest request = Decode<UnlockPageRequest>(in);
    HandBackIfLentBy(request.Document, request.Image, request.Changed);
    Encode(out, DoneResponse{});
}

void Dispatcher::Allocate(Reader& in, Writer& out, UniqueFd&)
{
    const AllocateRequest request = Decode<AllocateRequest>(in);
    const auto type = static_cast<imagelib::ImageType>(request.Type);
    const std::uint32_t imageId =
        Keep(imagelib::Allocate(type, request.Width, request.Height, request.BitsPerPixel), 0);
    Encode(out, ImageResponse{Describe(imageId)});
}

void Dispatcher::Load(Reader& in, Writer& out, UniqueFd&)
{
    const LoadRequest request = Decode<LoadRequest>(in);
    LoadResponse response;
    const std::uint32_t imageId =
        Keep(imagelib::Load(request.Format, request.FileName, request.Flags, &response.Messages), 0);
    response.Image = Describe(imageId);
    Encode(out, response);
}

void Dispatcher::Unload(Reader& in, Writer& out, UniqueFd&)
{
    const UnloadRequest request = Decode<UnloadRequest>(in);
    HandBack(request.Image, false);  // a lent page goes back to its document, never freed under it
    GiveBackFreedMemory();
    Encode(out, DoneResponse{});
}

void Dispatcher::Save(Reader& in, Writer& out, UniqueFd&)
{
    const SaveRequest request = Decode<SaveRequest>(in);
    const Image* image = FindImage(request.Image);
    Encode(out, YesNoResponse{image && imagelib::Save(request.Format, image->Handle, request.FileName, request.Flags)});
}

void Dispatcher::Export(Reader& in, Writer& out, UniqueFd&)
{
    const ExportRequest request = Decode<ExportRequest>(in);
    const Image* image = FindImage(request.Image);
    Encode(out,
           YesNoResponse{image && imagelib::Export(request.Format, image->Handle, request.FileName, request.Flags)});
}

void Dispatcher::WritesAsIs(Reader& in, Writer& out, UniqueFd&)
{
    const WritesAsIsRequest request = Decode<WritesAsIsRequest>(in);
    const Image* image = FindImage(request.Image);
    Encode(out, YesNoResponse{image && imagelib::WritesAsIs(request.Format, image->Handle)});
}

void Dispatcher::PrepareDisplay(Reader& in, Writer& out, UniqueFd& passedFd)
{
    const PrepareDisplayRequest request = Decode<PrepareDisplayRequest>(in);
    // Unlike LockPage, memory failures are not caught here. Answer turns them into an
    // OutOfMemoryResponse, which the client's PrepareDisplay raises as EOutOfMemory.
    Encode(out, PrepareDisplayResponse{Display(request.Image, request.Background, request.ReusablePixelFile, passedFd)});
}

Dispatcher::Handler Dispatcher::HandlerFor(Op op)
{
    struct Route {
        Op Request;
        Handler Answer;
    };
    static constexpr Route routes[] = {
        {Op::FormatFromFileName, &Dispatcher::FormatFromFileName},
        {Op::FileTypeFromContent, &Dispatcher::FileTypeFromContent},
        {Op::FormatInfo, &Dispatcher::FormatInfo},
        {Op::OpenDocument, &Dispatcher::OpenDocument},
        {Op::CloseDocument, &Dispatcher::CloseDocument},
        {Op::LockPage, &Dispatcher::LockPage},
        {Op::UnlockPage, &Dispatcher::UnlockPage},
        {Op::Allocate, &Dispatcher::Allocate},
        {Op::Load, &Dispatcher::Load},
        {Op::Unload, &Dispatcher::Unload},
        {Op::Save, &Dispatcher::Save},
        {Op::PrepareDisplay, &Dispatcher::PrepareDisplay},
        {Op::WritesAsIs, &Dispatcher::WritesAsIs},
        {Op::Export, &Dispatcher::Export},
    };
    // A linear search over the fourteen routes. An unknown op throws before Answer's try, so
    // ServeRequests ends the worker with 1.
    for (const Route& route : routes)
        if (route.Request == op) return route.Answer;
    throw ProtocolError("unknown request");
}

std::vector<std::uint8_t> Dispatcher::Answer(const std::vector<std::uint8_t>& request, UniqueFd& passedFd)
{
    const Handler handler = HandlerFor(RequestOp(request));
    Reader in(request);
    Writer out;
    try {
        (this->*handler)(in, out, passedFd);
    } catch (const EOutOfMemory& error) {
        // An error response never carries a pixel file, and any partly encoded answer is discarded
        // with the old Writer.
        passedFd.Reset();
        out = Writer();
        Encode(out, OutOfMemoryResponse{error.Message()});
    } catch (const std::bad_alloc&) {
        passedFd.Reset();
        out = Writer();
        Encode(out, OutOfMemoryResponse{EOutOfMemory().Message()});
    }
    return out.Bytes();
}

int ServeRequests(int socket, const WorkerLimits& limits)
{
    // Each request starts with the base of its budget; work on pixels the engine announces
    // restarts its clock with the budget that work gets, and limits its address space. A page
    // of a format whose header the library does not read alone declares no size: it keeps the
    // worker's whole address space, as a valid large page of it needs.
    imagelib::SetPixelWorkObserver([&limits](const imagelib::PixelWork& work) {
        StartRequestClock(CpuSecondsFor(work, limits));
        // Zero width or height means the size was not declared, so no address-space limit is set.
        const bool declared = work.Width != 0 && work.Height != 0;
        LimitRequestMemory(declared ? std::optional<std::uint64_t>(MemoryBytesFor(work)) : std::nullopt);
    });
    Dispatcher dispatcher;
    std::vector<std::uint8_t> request;
    for (;;) {
        // A null passedFd closes any descriptor that arrives with a request, and -1 waits without
        // limit for the next one.
        const ReceiveResult received = ReceiveFrame(socket, request, nullptr, -1);
        // A peer that closed the socket is a normal end (0); any other receive failure returns 1.
        if (received == ReceiveResult::Closed) return 0;
        if (received != ReceiveResult::Ok) return 1;
        // Every request starts from the base budget, and the observer above may tighten it once
        // the pixel work is known.
        StartRequestClock(limits.CpuSecondsPerRequest);
        LimitRequestMemory(std::nullopt);
        UniqueFd pixels;
        std::vector<std::uint8_t> response;
        try {
            response = dispatcher.Answer(request, pixels);
        } catch (const ProtocolError&) {
            return 1;
        }
        // pixels.Get() is -1 when no file was passed, so the frame goes out alone; the local copy
        // closes when pixels leaves scope.
        if (!SendFrame(socket, response, pixels.Get())) return 1;
    }
}

}  // namespace imageworker
