#include "dispatcher.h"

#include <fcntl.h>
#include <malloc.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "platform/system/sysutils.h"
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
    std::vector<std::uint32_t> open;
    for (const auto& [id, document] : FDocuments) open.push_back(id);
    for (std::uint32_t id : open) CloseDocument(id, 0);
    for (auto& [id, image] : FImages) imagelib::Unload(image.Handle);
}

std::uint32_t Dispatcher::Keep(imagelib::ImageHandle image, std::uint32_t lender)
{
    if (!image) return 0;
    const std::uint32_t id = FNextId++;
    FImages[id] = Image{image, lender};
    return id;
}

ImageInfo Dispatcher::Describe(std::uint32_t id) const
{
    ImageInfo info;
    const auto found = FImages.find(id);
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
    if (const imagelib::DocumentHandle lender = FindDocument(image->Lender))
        imagelib::UnlockPage(lender, image->Handle, changed);
    else
        imagelib::Unload(image->Handle);
    FImages.erase(imageId);
}

void Dispatcher::HandBackIfLentBy(std::uint32_t documentId, std::uint32_t imageId, bool changed)
{
    const Image* image = FindImage(imageId);
    if (image && image->Lender == documentId) HandBack(imageId, changed);
}

void Dispatcher::CloseDocument(std::uint32_t id, int flags)
{
    const imagelib::DocumentHandle document = FindDocument(id);
    if (!document) return;
    // Pages the viewer did not hand back would dangle once the document is gone.
    std::vector<std::uint32_t> lent;
    for (const auto& [imageId, image] : FImages)
        if (image.Lender == id) lent.push_back(imageId);
    for (std::uint32_t imageId : lent) HandBack(imageId, false);
    imagelib::CloseDocument(document, flags);
    FDocuments.erase(id);
}

int Dispatcher::SharePixels(const PixelRows& rows, std::uint32_t reusable)
{
    if (reusable != 0 && reusable == FOlderPixelFileId && FOlderPixelFile && FOlderPixelFile->Valid()) {
        std::swap(FPixelFile, FOlderPixelFile);
        std::swap(FPixelFileId, FOlderPixelFileId);
    } else if (reusable == 0 || reusable != FPixelFileId || !FPixelFile || !FPixelFile->Valid()) {
        FOlderPixelFile = std::move(FPixelFile);
        FOlderPixelFileId = FPixelFileId;
        FPixelFile = std::make_unique<PixelFileWriter>();
        FPixelFileId = FPixelFile->Valid() ? FNextId++ : 0;
    }
    if (!FPixelFile->Valid() || !FPixelFile->Write(rows)) {
        FPixelFile.reset();
        FPixelFileId = 0;
        return -1;
    }
    const int passed = ::fcntl(FPixelFile->Fd(), F_DUPFD_CLOEXEC, 0);
    // Large pixels are the viewer's alone once passed: their memory goes when it lets go.
    if (rows.Size() > LargePixelFile) FPixelFile.reset();
    return passed;
}

void Dispatcher::PutDisplay(Writer& out, std::uint32_t imageId, std::uint32_t background, std::uint32_t reusable,
                            UniqueFd& passedFd)
{
    Image* image = FindImage(imageId);
    if (!image) {
        out.Bool(false);
        return;
    }
    const imagelib::DisplayPixels pixels = imagelib::PrepareDisplay(image->Handle, background);
    const TBitmapInfoHeader& header = pixels.Header();
    const std::uint64_t stride = DIBRowBytes(std::uint64_t(std::abs(header.biWidth)), header.biBitCount);
    const std::uint64_t size = stride * std::uint64_t(std::abs(header.biHeight));
    // Sent top-down, the order the viewer's bitmaps keep their rows in, so that the viewer
    // shows them where they are.
    const PixelRows rows{pixels.Bits(), static_cast<std::size_t>(stride), static_cast<std::size_t>(std::abs(header.biHeight)),
                         header.biHeight > 0};
    if (!pixels.Empty() && size > 0 && pixels.Colors().size() <= MaxColors) passedFd.Reset(SharePixels(rows, reusable));
    if (!passedFd.Valid()) {
        out.Bool(false);
        return;
    }
    out.Bool(true).Bool(pixels.Converted());
    out.I32(header.biWidth).I32(-std::abs(header.biHeight)).U16(header.biBitCount).U32(header.biCompression);
    out.U32(header.biClrUsed).U32(header.redMask).U32(header.greenMask).U32(header.blueMask);
    out.U32(static_cast<std::uint32_t>(pixels.Colors().size()));
    for (const TRGBQuad& color : pixels.Colors())
        out.U8(color.rgbBlue).U8(color.rgbGreen).U8(color.rgbRed).U8(color.rgbReserved);
    out.U64(size).U32(FPixelFileId);
}

void Dispatcher::PutDisplayIfAffordable(Writer& out, std::uint32_t imageId, std::uint32_t background,
                                        std::uint32_t reusable, UniqueFd& passedFd)
{
    try {
        PutDisplay(out, imageId, background, reusable, passedFd);
    } catch (const EOutOfMemory&) {
        passedFd.Reset();
        out.Bool(false);
    } catch (const std::bad_alloc&) {
        passedFd.Reset();
        out.Bool(false);
    }
}

std::vector<std::uint8_t> Dispatcher::Answer(const std::vector<std::uint8_t>& request, UniqueFd& passedFd)
{
    Reader in(request);
    Writer out;
    const auto ok = [&out]() -> Writer& { return out.U8(static_cast<std::uint8_t>(Status::Ok)); };
    const Op op = static_cast<Op>(in.U16());
    try {
        switch (op) {
        case Op::FormatFromFileName: {
            const std::string name = in.Text();
            in.End();
            ok().I32(imagelib::FormatFromFileName(name));
            break;
        }
        case Op::FileTypeFromContent: {
            const std::string name = in.Text();
            in.End();
            ok().I32(imagelib::FileTypeFromContent(name));
            break;
        }
        case Op::FormatInfo: {
            const imagelib::Format format = in.I32();
            in.End();
            ok().Bool(imagelib::SupportsReading(format));
            out.Text(imagelib::ExtensionList(format)).Text(imagelib::Description(format));
            break;
        }
        case Op::OpenDocument: {
            const imagelib::Format format = in.I32();
            const std::string name = in.Text();
            const bool createNew = in.Bool();
            const bool readOnly = in.Bool();
            const bool keepCache = in.Bool();
            const int flags = in.I32();
            in.End();
            imagelib::Messages messages;
            const imagelib::DocumentHandle document =
                imagelib::OpenDocument(format, name, createNew, readOnly, keepCache, flags, &messages);
            std::uint32_t id = 0;
            if (document) {
                id = FNextId++;
                FDocuments.emplace(id, document);
            }
            ok().U32(id).I32(imagelib::PageCount(document));
            Put(out, messages);
            break;
        }
        case Op::CloseDocument: {
            const std::uint32_t id = in.U32();
            const int flags = in.I32();
            in.End();
            CloseDocument(id, flags);
            GiveBackFreedMemory();
            ok();
            break;
        }
        case Op::LockPage: {
            const std::uint32_t id = in.U32();
            const int page = in.I32();
            const std::uint32_t handBack = in.U32();  // a page of this document to hand back first, or 0
            const bool display = in.Bool();        // the page's display pixels too, as PrepareDisplay asks
            const std::uint32_t background = in.U32();
            const std::uint32_t reusable = in.U32();
            in.End();
            HandBackIfLentBy(id, handBack, false);
            imagelib::Messages messages;
            const imagelib::DocumentHandle document = FindDocument(id);
            const std::uint32_t imageId = document ? Keep(imagelib::LockPage(document, page, &messages), id) : 0;
            ok();
            Put(out, Describe(imageId));
            Put(out, messages);
            // A page whose display fails for memory is still lent; its PrepareDisplay reports it.
            if (display) PutDisplayIfAffordable(out, imageId, background, reusable, passedFd);
            break;
        }
        case Op::UnlockPage: {
            const std::uint32_t id = in.U32();
            const std::uint32_t imageId = in.U32();
            const bool changed = in.Bool();
            in.End();
            HandBackIfLentBy(id, imageId, changed);
            ok();
            break;
        }
        case Op::Allocate: {
            const auto type = static_cast<imagelib::ImageType>(in.I32());
            const int width = in.I32();
            const int height = in.I32();
            const int bpp = in.I32();
            in.End();
            const std::uint32_t imageId = Keep(imagelib::Allocate(type, width, height, bpp), 0);
            ok();
            Put(out, Describe(imageId));
            break;
        }
        case Op::Load: {
            const imagelib::Format format = in.I32();
            const std::string name = in.Text();
            const int flags = in.I32();
            in.End();
            imagelib::Messages messages;
            const std::uint32_t imageId = Keep(imagelib::Load(format, name, flags, &messages), 0);
            ok();
            Put(out, Describe(imageId));
            Put(out, messages);
            break;
        }
        case Op::Unload: {
            const std::uint32_t imageId = in.U32();
            in.End();
            HandBack(imageId, false);  // a lent page goes back to its document, never freed under it
            GiveBackFreedMemory();
            ok();
            break;
        }
        case Op::Save:
        case Op::Export: {
            const imagelib::Format format = in.I32();
            const std::uint32_t imageId = in.U32();
            const std::string name = in.Text();
            const int flags = in.I32();
            in.End();
            const Image* image = FindImage(imageId);
            const auto write = op == Op::Save ? imagelib::Save : imagelib::Export;
            ok().Bool(image && write(format, image->Handle, name, flags));
            break;
        }
        case Op::WritesAsIs: {
            const imagelib::Format format = in.I32();
            const std::uint32_t imageId = in.U32();
            in.End();
            const Image* image = FindImage(imageId);
            ok().Bool(image && imagelib::WritesAsIs(format, image->Handle));
            break;
        }
        case Op::PrepareDisplay: {
            const std::uint32_t imageId = in.U32();
            const std::uint32_t background = in.U32();
            const std::uint32_t reusable = in.U32();
            in.End();
            ok();
            PutDisplay(out, imageId, background, reusable, passedFd);
            break;
        }
        default: throw ProtocolError("unknown request");
        }
    } catch (const EOutOfMemory& error) {
        passedFd.Reset();
        out = Writer();
        out.U8(static_cast<std::uint8_t>(Status::OutOfMemory)).Text(error.Message());
    } catch (const std::bad_alloc&) {
        passedFd.Reset();
        out = Writer();
        out.U8(static_cast<std::uint8_t>(Status::OutOfMemory)).Text(EOutOfMemory().Message());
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
        const bool declared = work.Width != 0 && work.Height != 0;
        LimitRequestMemory(declared ? std::optional<std::uint64_t>(MemoryBytesFor(work)) : std::nullopt);
    });
    Dispatcher dispatcher;
    std::vector<std::uint8_t> request;
    for (;;) {
        const ReceiveResult received = ReceiveFrame(socket, request, nullptr, -1);
        if (received == ReceiveResult::Closed) return 0;
        if (received != ReceiveResult::Ok) return 1;
        StartRequestClock(limits.CpuSecondsPerRequest);
        LimitRequestMemory(std::nullopt);
        UniqueFd pixels;
        std::vector<std::uint8_t> response;
        try {
            response = dispatcher.Answer(request, pixels);
        } catch (const ProtocolError&) {
            return 1;
        }
        if (!SendFrame(socket, response, pixels.Get())) return 1;
    }
}

}  // namespace imageworker
