/*
 * Implements the GIF graphic: the unit-wide defaults and registration, the image's palette, its
 * screen bitmap, adding frames and loading. Painters read the frames, the header and the palette
 * without a lock, so every change to them first ends the painters (StopAllPainters, or
 * EndAllPainters when the screen bitmap should survive). The screen bitmap is a lazily built
 * composite of the logical screen; DropScreenBitmap stops the canvas painter before freeing it,
 * and Changed tells the picture's listeners to repaint. GetPalette falls back through a chain of
 * caches and colour tables, with a guard that turns a cycle into a GIFException.
 */
#include "gif/graphic/gif_image.h"

#include <algorithm>

#include "gif/reader/gif_extension_registry.h"
#include "gif/graphic/gif_painter.h"

TGIFPaintOptions DefaultPaintOptions = StandardPaintOptions;
std::uint8_t DefaultReductionMethod = 6;
std::int32_t DefaultReductionBitCount = 8;
std::uint8_t DefaultDitherKind = 0;
std::uint8_t DefaultSaveCompression = 0;
TThreadPriority DefaultPainterPriority = tpNormal;
std::int32_t DefaultSpeedPercent = 100;
bool DisplayNeedsDither = false;
unsigned CF_GIF = 0;

// Builds the 216-entry colour cube with channel steps of 51, entry 36r + 6g + b; for example r =
// 1, g = 2, b = 3 gives entry 51, colour (51, 102, 153).
HPALETTE WebPalette()
{
    TLogPalette palette;
    palette.palVersion = 0x300;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette.palPalEntry.push_back(TPaletteEntry{static_cast<std::uint8_t>(51 * r),
                                                            static_cast<std::uint8_t>(51 * g),
                                                            static_cast<std::uint8_t>(51 * b), 0});
    return CreatePalette(palette);
}

TGraphicClass GIFImageClass() { return GraphicClassOf<TGIFImage>("TGIFImage"); }

// Registers the file and clipboard formats under one graphic class, and fixes DisplayNeedsDither
// once from the screen depth: 8 bits per pixel or fewer needs dithering.
void InitializeGIFImageUnit()
{
    TPicture::RegisterFileFormat("gif", "GIF Image", GIFImageClass());
    CF_GIF = RegisterClipboardFormat("GIF Image");
    TPicture::RegisterClipboardFormat(CF_GIF, GIFImageClass());
    // The screen has one plane; its depth is what the host reports.
    DisplayNeedsDither = ScreenColorDepth() * 1 < 9;
}

void FinalizeGIFImageUnit()
{
    FreeExtensionRegistries();
    TPicture::UnregisterGraphicClass(GIFImageClass());
}

// ClearContent at the end leaves the header at a zero-sized screen with an empty global colour
// table and no palette; no painter exists yet to stop.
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
    ClearContent();
}

TGIFImage::~TGIFImage()
{
    // Threaded painters are gone after this; any still listed are synchronous ones that are now
    // only detached.
    StopAllPainters();
    {
        // A painter still listed runs synchronously further up the call stack: it must not
        // touch this image any more.
        TThreadList<TGIFPainter*>::Locked lock(PainterList);
        for (TGIFPainter* painter : lock.Items()) painter->DetachImage();
    }
    ClearContent();
    // Frames are freed before the header that holds the global colour table.
    Frames.reset();
    FileHeader.reset();
}

void TGIFImage::ClearContent()
{
    // Painters stop before the frames and colour table they read are cleared.
    StopAllPainters();
    DropScreenBitmap();
    Frames->Clear();
    FileHeader->GlobalColorMap->ClearEntries();
    FileHeader->SetScreenHeight(0);
    FileHeader->SetScreenWidth(0);
    FileHeader->RecomputePackedFields();
    SetPalette(nullptr);
}

void TGIFImage::SetWidth(int value) { SetScreenSize(value, true); }

void TGIFImage::SetHeight(int value) { SetScreenSize(value, false); }

// Each frame's right (or bottom) edge must fit: a frame at Left 10 with Width 20 has edge 30, so
// SetWidth(25) raises. An unchanged value returns before any painter is stopped.
void TGIFImage::SetScreenSize(int value, bool width)
{
    // The logical screen holds 16 bits; a wider value would be stored cut short.
    if (value < 0 || value > 0xFFFF) throw GIFException("Invalid image dimensions");
    for (int i = 0; i < Frames->Count(); ++i) {
        const TGIFSubImage* frame = Frames->Frame(i);
        int edge = width ? frame->Left() + frame->Width() : frame->Top() + frame->Height();
        if (value < edge)
            throw GIFException(width ? "Image width too small for contained frames" : "Image height too small for contained frames");
    }
    if (value == (width ? GetWidth() : GetHeight())) return;
    // Painters read the document without a lock: they end before it changes.
    StopAllPainters();
    if (width) FileHeader->SetScreenWidth(static_cast<std::uint16_t>(value));
    else FileHeader->SetScreenHeight(static_cast<std::uint16_t>(value));
    DropScreenBitmap();
    Changed(this);
}

// Unlike SetWidth, nothing is checked and painters keep running; only an existing screen bitmap is
// dropped and reported as a change.
void TGIFImage::GrowScreenWidth(std::uint16_t value)
{
    FileHeader->SetScreenWidth(value);
    ScreenGrown();
}

void TGIFImage::GrowScreenHeight(std::uint16_t value)
{
    FileHeader->SetScreenHeight(value);
    ScreenGrown();
}

void TGIFImage::ScreenGrown()
{
    if (!FScreenBitmap) return;
    DropScreenBitmap();
    Changed(this);
}

// ---- Palette ------------------------------------------------------------------------------------

bool TGIFImage::NeedsDither() const
{
    // With gpDither and no gpDitherAuto it always dithers; with both, only on a display that needs
    // it.
    return HasPaintOption(PaintOptions, gpDither) &&
           (!HasPaintOption(PaintOptions, gpDitherAuto) || DisplayNeedsDither);
}

HPALETTE TGIFImage::GetPalette()
{
    // A re-entry means the frame-0 fallback below found no table and asked the image again: the
    // cycle ends here as the error.
    if (FPaletteGuard) throw GIFException("No global or local color table defined");
    FPaletteGuard = true;
    struct Release {
        bool& Guard;
        ~Release() { Guard = false; }
    } release{FPaletteGuard};

    // Preference order: the screen bitmap's palette, the cached one, the web palette when
    // dithering, the global colour table, then frame 0's palette.
    if (FScreenBitmap)
        if (HPALETTE palette = FScreenBitmap->GetPalette()) return palette;
    if (FImagePalette) return FImagePalette.get();
    if (NeedsDither()) {
        FImagePalette.reset(WebPalette());
        return FImagePalette.get();
    }
    if (GlobalColorMap().EntryCount > 0) {
        FImagePalette = GlobalColorMap().CreatePaletteHandle();
        return FImagePalette.get();
    }
    if (Frames->Count() > 0) return Frames->Frame(0)->FramePaletteHandle();
    return nullptr;
}

// True when the screen bitmap or frame 0 already owns the handle, so taking it over would free it
// twice.
bool TGIFImage::LendsPalette(HPALETTE palette)
{
    if (!palette) return false;
    if (FScreenBitmap && FScreenBitmap->GetPalette() == palette) return true;
    if (Frames->Count() == 0) return false;
    TGIFSubImage& first = *Frames->Frame(0);
    return first.FramePalette() == palette || (first.CurrentBitmap() && first.CurrentBitmap()->GetPalette() == palette);
}

void TGIFImage::SetPalette(HPALETTE value)
{
    if (value == FImagePalette.get()) return;
    // Painters read the palette without a lock: they end before it changes. The screen
    // bitmap stays with them when its palette is the value.
    EndAllPainters();
    // Read before the reset, while the old palette is still in place.
    const bool dropScreen = FScreenBitmap && FScreenBitmap->GetPalette() != value;
    // Its owner frees a lent palette with itself; the image keeps a palette of its own.
    FImagePalette.reset(LendsPalette(value) ? CopyPalette(value) : value);
    if (dropScreen) {
        DropScreenBitmap();
        SetPaletteModified(true);
        Changed(this);
    }
}

// ---- Screen bitmap ------------------------------------------------------------------------------

std::unique_ptr<TBitmap> TGIFImage::NewScreenBitmap()
{
    auto bitmap = std::make_unique<TBitmap>();
    // Every frame a painter paints into it reports this image as changed.
    bitmap->OnChange = [this](TObject*) { Changed(this); };
    return bitmap;
}

HPALETTE TGIFImage::PaletteForScreen()
{
    // A document without any colour table has no palette; its frames show as greys.
    try {
        // The bitmap gets a copy, so freeing the bitmap never frees the image's palette.
        return CopyPalette(GetPalette());
    } catch (const GIFException&) {
        return nullptr;
    }
}

TBitmap* TGIFImage::ScreenBitmap()
{
    if (GetEmpty()) return nullptr;
    if (FScreenBitmap) return FScreenBitmap.get();
    std::unique_ptr<TBitmap> bitmap = NewScreenBitmap();
    TGIFSubImage& first = *Frames->Frame(0);
    const int width = GetWidth(), height = GetHeight();
    // A frame covering the whole screen is copied as it is; a smaller one is drawn at its offset
    // on a blank bitmap, without its mask, which at this size maps 1:1.
    if (first.Width() == width && first.Height() == height) {
        bitmap->Assign(first.RenderedBitmap());
    } else {
        bitmap->SetPalette(PaletteForScreen());
        bitmap->SetHeight(height);
        bitmap->SetWidth(width);
        first.DrawFrame(bitmap->Canvas(), Rect(0, 0, width, height), false, false);
    }
    FScreenBitmap = std::move(bitmap);
    return FScreenBitmap.get();
}

TBitmap& TGIFImage::EnsureScreenBitmap()
{
    // Created blank: Draw fills it by copying the canvas under the image before the painter
    // starts.
    if (!FScreenBitmap) {
        std::unique_ptr<TBitmap> bitmap = NewScreenBitmap();
        bitmap->SetPalette(PaletteForScreen());
        bitmap->SetHeight(GetHeight());
        bitmap->SetWidth(GetWidth());
        FScreenBitmap = std::move(bitmap);
    }
    return *FScreenBitmap;
}

void TGIFImage::DropScreenBitmap()
{
    // The canvas painter draws into this bitmap, so it is stopped before the bitmap goes.
    if (CanvasPainter) CanvasPainter->StopPainting();
    FScreenBitmap.reset();
}

void TGIFImage::AssignTo(TObject* dest)
{
    if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
        // Gives the screen bitmap's present content, or nothing for an empty image.
        bitmap->Assign(ScreenBitmap());
        return;
    }
    TGraphic::AssignTo(dest);
}

int TGIFImage::Add(std::unique_ptr<TGIFSubImage> frame)
{
    if (!frame) throw GIFException("Object type not supported for operation");
    // The frame is owned by the list from here on, and will report to this image.
    frame->OwnerImage = this;
    StopAllPainters();
    const int index = Frames->Add(std::move(frame));
    DropScreenBitmap();
    Changed(this);
    return index;
}

int TGIFImage::Add(TObject* source)
{
    // A frame passed by raw pointer is taken over and freed with the image.
    if (auto* frame = dynamic_cast<TGIFSubImage*>(source)) return Add(std::unique_ptr<TGIFSubImage>(frame));
    // Turning another graphic into a frame needs the colour quantizer of the GIF writer.
    if (source && dynamic_cast<TGraphic*>(source))
        throw EConvertError(Format("Cannot assign a %s to a %s", source->ClassName(), "TGIFSubImage"));
    throw GIFException("Object type not supported for operation");
}

void TGIFImage::PaintBitmapTiled(TCanvas& canvas, const TRect& rect, TBitmap& bitmap)
{
    if (!HasPaintOption(PaintOptions, gpTiled)) {
        canvas.StretchDraw(rect, &bitmap);
        return;
    }
    const int width = GetWidth(), height = GetHeight();
    if (width <= 0 || height <= 0) return;
    // Tiles the size of the logical screen step from the rectangle's corner: a 250-wide rect with
    // width 100 gets tiles at 0, 100 and 200.
    for (int left = rect.Left; left < rect.Right; left += width)
        for (int top = rect.Top; top < rect.Bottom; top += height) canvas.StretchDraw(Bounds(left, top, width, height), &bitmap);
}

void TGIFImage::SaveToStream(TStream&) { throw EInvalidGraphicOperation("Saving GIF images is not supported"); }

void TGIFImage::ReportWarning(TObject* sender, WarningSeverity severity, const std::string& message)
{
    if (OnGIFWarning) OnGIFWarning(sender, severity, message);
}

TGIFVersion TGIFImage::FormatVersion() const { return DocumentFormatVersion(*Frames); }

int TGIFImage::IndexBits() const { return DocumentIndexBits(GlobalColorMap(), *Frames); }

int TGIFImage::ResolutionBits() const { return DocumentResolutionBits(GlobalColorMap(), *Frames); }

TColor TGIFImage::ScreenBackgroundColor() { return GlobalColorMap().ColorAt(FileHeader->BackgroundColorIndex()); }

void TGIFImage::GrowScreenToFrames() { ::GrowScreenToFrames(*FileHeader, *Frames); }

// Raises when the total would exceed PixelBudget; each successful reservation is later matched by
// ReturnPixelBytes.
void TGIFImage::ReservePixelBytes(std::uint64_t bytes) { FPixelBytes.Reserve(bytes, PixelBudget); }

void TGIFImage::ReturnPixelBytes(std::uint64_t bytes) { FPixelBytes.Return(bytes); }

// ---- What the document asks of the image ---------------------------------------------------------

TGIFImageList* TGIFImage::DocumentFrames() { return Frames.get(); }

void TGIFImage::Changed(TObject* sender) { TGraphic::Changed(sender); }

void TGIFImage::SetPaletteModified(bool value) { TGraphic::SetPaletteModified(value); }

void TGIFImage::Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& rect,
                         const std::string& message)
{
    TGraphic::Progress(sender, stage, percentDone, redrawNow, rect, message);
}

// Builds the frame's bitmap right after the document reads it.
void TGIFImage::RenderLoadedFrame(TGIFSubImage& frame) { frame.RenderedBitmap(); }

// ---- Reading ---------------------------------------------------------------------------------------

void TGIFImage::LoadFromStream(TStream& stream)
{
    Progress(this, psStarting, 0, false, TRect{}, GIFLoadingMessage);
    ClearContent();
    try {
        ReadGIFDocument(stream, *FileHeader, *Frames, *this);
    } catch (...) {
        // The ending stage is reported with 0 percent on failure too, so listeners always see the
        // load end before the error passes on.
        Progress(this, psEnding, 0, true, TRect{}, GIFLoadingMessage);
        throw;
    }
    Progress(this, psEnding, 100, true, TRect{}, GIFLoadingMessage);
}
