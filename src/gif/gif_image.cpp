/*
 * Keeps the GIF graphic's document-level bookkeeping: the unit-wide defaults each new image
 * copies, emptying and sizing the logical screen, answers taken over all frames, and a count of
 * pixel memory held against a budget. The constructor makes the frame list and file header, and
 * every other method reaches the document through those two until the destructor releases them.
 * Resizing the screen is checked against every frame, while growing it to fit frames is not.
 */
#include "gif_image.h"

#include <algorithm>

TGIFPaintOptions DefaultPaintOptions = 0x068F;
std::uint8_t DefaultReductionMethod = 6;
std::int32_t DefaultReductionBitCount = 8;
std::uint8_t DefaultDitherKind = 0;
std::uint8_t DefaultSaveCompression = 0;
TThreadPriority DefaultPainterPriority = tpNormal;
std::int32_t DefaultSpeedPercent = 100;

TGIFImage::TGIFImage()
    : Frames(std::make_unique<TGIFImageList>(this)),
      FileHeader(std::make_unique<TGIFHeader>(this)),
      PaintOptions(DefaultPaintOptions),
      ReductionMethod(DefaultReductionMethod),
      ReductionBitCount(DefaultReductionBitCount),
      DitherKind(DefaultDitherKind),
      SaveCompression(DefaultSaveCompression),
      PainterPriority(DefaultPainterPriority),
      SpeedPercent(DefaultSpeedPercent)
{
    // Runs after the initialiser list has made the frame list and header, which ClearContent
    // dereferences.
    ClearContent();
}

TGIFImage::~TGIFImage()
{
    // Must come before the resets, since clearing touches both the frames and the header.
    ClearContent();
    Frames.reset();
    FileHeader.reset();
}

void TGIFImage::ClearContent()
{
    Frames->Clear();
    FileHeader->GlobalColorMap->ClearEntries();
    FileHeader->SetScreenHeight(0);
    FileHeader->SetScreenWidth(0);
    FileHeader->RecomputePackedFields();
}

void TGIFImage::SetWidth(int value) { SetScreenSize(value, true); }

void TGIFImage::SetHeight(int value) { SetScreenSize(value, false); }

void TGIFImage::SetScreenSize(int value, bool width)
{
    for (int i = 0; i < Frames->Count(); ++i) {
        const TGIFSubImage* frame = Frames->Frame(i);
        int edge = width ? frame->Left() + frame->Width() : frame->Top() + frame->Height();
        // Every frame is checked before anything changes, so a throw leaves the screen as it was;
        // a frame at Left 10, Width 20 has edge 30, so 29 throws and 30 passes.
        if (value < edge)
            throw GIFException(width ? "Image width too small for contained frames" : "Image height too small for contained frames");
    }
    // An unchanged size sends no Changed notification.
    if (value == (width ? GetWidth() : GetHeight())) return;
    if (width) FileHeader->SetScreenWidth(static_cast<std::uint16_t>(value));
    else FileHeader->SetScreenHeight(static_cast<std::uint16_t>(value));
    Changed(this);
}

void TGIFImage::SaveToStream(TStream&) { throw EInvalidGraphicOperation("Saving GIF images is not supported"); }

void TGIFImage::ReportWarning(TObject* sender, WarningSeverity severity, const std::string& message)
{
    if (OnGIFWarning) OnGIFWarning(sender, severity, message);
}

TGIFVersion TGIFImage::FormatVersion() const
{
    TGIFVersion version = VersionUnknown;
    for (int i = 0; i < Frames->Count(); ++i) {
        // With no frames the answer stays VersionUnknown; otherwise it is the largest any frame
        // reports, and the loop stops once Version89a is reached.
        version = std::max(version, Frames->Frame(i)->FormatVersion());
        if (version == Version89a) break;
    }
    return version;
}

int TGIFImage::IndexBits() const
{
    // The global map's bits are the floor; frames can only raise them.
    int bits = GlobalColorMap().IndexBits();
    for (int i = 0; i < Frames->Count(); ++i) bits = std::max(bits, Frames->Frame(i)->IndexBits());
    return bits;
}

int TGIFImage::ResolutionBits() const
{
    int bits = GlobalColorMap().IndexBits() - 1;
    for (int i = 0; i < Frames->Count(); ++i) bits = std::max(bits, Frames->Frame(i)->ResolutionBits());
    return bits;
}

TColor TGIFImage::ScreenBackgroundColor() { return GlobalColorMap().ColorAt(FileHeader->BackgroundColorIndex()); }

void TGIFImage::GrowScreenToFrames()
{
    for (int i = 0; i < Frames->Count(); ++i) {
        const TGIFSubImage* frame = Frames->Frame(i);
        // The screen only grows: a frame inside the current size changes nothing.
        std::int32_t right = std::int32_t{frame->Left()} + frame->Width();
        if (right > FileHeader->ScreenWidth()) FileHeader->SetScreenWidth(static_cast<std::uint16_t>(right));
        std::int32_t bottom = std::int32_t{frame->Top()} + frame->Height();
        if (bottom > FileHeader->ScreenHeight()) FileHeader->SetScreenHeight(static_cast<std::uint16_t>(bottom));
    }
}

void TGIFImage::ReservePixelBytes(std::uint64_t bytes)
{
    // Both tests avoid overflow: with budget 100, 70 in use and a request of 40, 70 > 100 - 40
    // throws.
    if (bytes > PixelBudget || FPixelBytesInUse > PixelBudget - bytes) throw EOutOfMemory();
    CheckMemoryBudget(FPixelBytesInUse + bytes);
    FPixelBytesInUse += bytes;
}

// Clamped so that returning more than is held leaves 0 rather than wrapping.
void TGIFImage::ReturnPixelBytes(std::uint64_t bytes) { FPixelBytesInUse -= std::min(bytes, FPixelBytesInUse); }
