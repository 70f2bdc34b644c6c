// Reading a GIF stream into the document: header, frames with their extensions and pixels, and
// the trailer, with progress notifications and the reader's warnings and errors.

#include <array>
#include <cctype>
#include <cmath>
#include <memory>

#include "gif/reader/gif_document.h"
#include "gif/reader/gif_lzw.h"
#include "gif/reader/gif_stream_io.h"

const std::string GIFLoadingMessage = "Loading...";

namespace {
bool HasGifSignature(const std::array<std::uint8_t, 6>& bytes)
{
    return std::toupper(bytes[0]) == 'G' && std::toupper(bytes[1]) == 'I' && std::toupper(bytes[2]) == 'F';
}

int ColorTableSize(std::uint8_t packed) { return 2 << (packed & 7); }
}  // namespace

void TGIFHeader::LoadFromStream(TStream& stream)
{
    std::int64_t start = stream.Position();
    std::array<std::uint8_t, 6> signature;
    ReadExactly(stream, signature.data(), 6);
    if (!HasGifSignature(signature)) {
        // A GIF stream may follow a 4-byte prefix.
        stream.Seek(start + 4, soFromBeginning);
        ReadExactly(stream, signature.data(), 6);
        if (!HasGifSignature(signature)) throw GIFException("Invalid GIF signature");
    }
    // The version bytes are not checked: any three bytes are accepted.
    ReadExactly(stream, ScreenBlock.data(), static_cast<std::int64_t>(ScreenBlock.size()));
    if (PackedFields() & 0x80) GlobalColorMap->LoadEntries(stream, ColorTableSize(PackedFields()));
    else GlobalColorMap->ClearEntries();
}

// The frames are read for the list's own image, whatever the parent.
void TGIFImageList::LoadFromStream(TStream& stream, TObject*)
{
    TGIFDocumentHost* image = OwnerImage;
    struct FinishPixelMemory {
        PixelArena& Memory;
        ~FinishPixelMemory() { Memory.Finish(); }
    } finishPixelMemory{FPixelMemory};
    for (;;) {
        std::uint8_t b;
        do {
            if (!ReadByte(stream, b)) return;
        } while (b == 0x00);
        StepBack(stream);
        if (b == 0x3B) return;
        if (b != 0x21 && b != 0x2C) {
            Warn(1, "Unknown GIF block type");
            return;
        }
        auto frame = std::make_unique<TGIFSubImage>(image);
        frame->LoadFromStream(stream);
        Add(std::move(frame));
        std::int64_t size = stream.Size();
        auto percent = static_cast<std::uint8_t>(
            size > 0 ? std::llround(static_cast<double>(stream.Position()) * 100.0 / static_cast<double>(size)) : 0);
        if (image) image->Progress(this, psRunning, percent, RenderOnLoad, TRect{}, GIFLoadingMessage);
    }
}

void TGIFSubImage::LoadFromStream(TStream& stream)
{
    ClearFrame();
    FrameExtensions->LoadFromStream(stream, this);
    std::uint8_t b;
    if (!ReadByte(stream, b)) return;
    StepBack(stream);
    // Extensions followed by the trailer or a stray zero byte form a frame without pixels.
    if (b == 0x3B || b == 0x00) return;
    ReadExactly(stream, DescriptorBlock.data(), static_cast<std::int64_t>(DescriptorBlock.size()));
    if (Width() == 0 || Height() == 0) {
        SetField16(7, static_cast<std::uint16_t>(OwnerImage ? OwnerImage->GetHeight() : 0));
        SetField16(5, static_cast<std::uint16_t>(OwnerImage ? OwnerImage->GetWidth() : 0));
        Warn(1, "Image exceeds Logical Screen size");
    }
    if (PackedFields() & 0x80) LocalColorMap->LoadEntries(stream, ColorTableSize(PackedFields()));
    DecodePixels(stream);
    if (RenderOnLoad && OwnerImage) OwnerImage->RenderLoadedFrame(*this);
}

void TGIFSubImage::DecodePixels(TStream& stream)
{
    std::uint8_t fill = HasTransparency && ControlExtension ? ControlExtension->TransparentIndex() : 0;
    const bool filled = AllocatePixelsToDecode(fill, stream);
    LzwTarget target{FPixels.get(), Width(), Height(), IsInterlaced(), fill, filled};
    DecodeLzwFrame(stream, target, [this](const char* message) { Warn(1, message); });
}

void TGIFTrailer::LoadFromStream(TStream& stream)
{
    std::uint8_t b;
    if (ReadByte(stream, b) && b != 0x3B) Warn(1, "Invalid Image trailer");
}

void ReadGIFDocument(TStream& stream, TGIFHeader& header, TGIFImageList& frames, TGIFDocumentHost& host)
{
    std::int64_t start = stream.Position();
    // Everything is read through one read-ahead buffer; the caller's stream is left where the
    // reading ended, or where it began when the reading fails.
    TGIFReadBuffer buffer(stream);
    try {
        header.LoadFromStream(buffer);
        frames.LoadFromStream(buffer, nullptr);
        GrowScreenToFrames(header, frames);
        TGIFTrailer trailer(&host);
        trailer.LoadFromStream(buffer);
        buffer.Sync();
    } catch (...) {
        buffer.Abandon();
        stream.Seek(start, soFromBeginning);
        throw;
    }
}
