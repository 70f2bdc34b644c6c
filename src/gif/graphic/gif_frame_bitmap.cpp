// A frame's bitmap and transparency mask, its palette, and drawing it onto a canvas.

#include <algorithm>
#include <array>
#include <cstring>

#include "gif/graphic/gif_color_mapping.h"
#include "gif/graphic/gif_dib.h"
#include "gif/reader/gif_document.h"
#include "gif/graphic/gif_image.h"
#include "platform/system/threads.h"

namespace {

const char* const RenderingMessage = "Rendering...";

// Index i as the grey (i, i, i): the colours of a frame that has no colour table at all.
HPALETTE GreyPalette()
{
    TLogPalette palette;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        palette.palPalEntry.push_back(TPaletteEntry{v, v, v, 0});
    }
    return CreatePalette(palette);
}

// The graphic a frame belongs to, for what only the graphic knows (dithering, its palette);
// none for a frame without an image or whose document is held by something else.
TGIFImage* GraphicOf(const TGIFItem& item) { return dynamic_cast<TGIFImage*>(item.OwnerImage); }

// Drawing needs the bitmaps it was given; a missing one means the platform ran out of them.
void GDICheck(const void* handle)
{
    if (!handle) throw EOutOfResources("Out of system resources");
}

}  // namespace

// Mask rows as CreateBitmap takes them: padded to 16 bits, pixel x at bit 7 - x mod 8 of byte x / 8.
class MaskBits {
public:
    MaskBits(int width, int height)
        : FRowBytes((static_cast<std::size_t>(width) + 15) / 16 * 2),
          FBits(FRowBytes * static_cast<std::size_t>(height), 0)
    {
    }
    std::uint8_t* Row(int y) { return FBits.data() + static_cast<std::size_t>(y) * FRowBytes; }
    static void Set(std::uint8_t* row, int x) { row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7)); }
    const std::uint8_t* Data() const { return FBits.data(); }

private:
    std::size_t FRowBytes;
    std::vector<std::uint8_t> FBits;
};

// The mask bits of a build, when the frame still wants its mask; none otherwise. Either way the
// mask is no longer wanted: it is built with this bitmap or not at all.
std::unique_ptr<MaskBits> TGIFSubImage::StartMask()
{
    const bool wanted = MaskWanted && HasTransparency && !FMask;
    MaskWanted = false;
    return wanted ? std::make_unique<MaskBits>(Width(), Height()) : nullptr;
}

// Without the resource check: when the bitmap cannot be made, the frame has no mask.
void TGIFSubImage::AdoptMask(const MaskBits& bits)
{
    if (HBITMAP handle = CreateBitmap(Width(), Height(), 1, 1, bits.Data())) {
        FMask = std::make_unique<TBitmap>();
        FMask->SetHandle(handle);
    }
}

// ---- Palette --------------------------------------------------------------------------------------

HPALETTE TGIFSubImage::FramePaletteHandle()
{
    if (FBitmap)
        if (HPALETTE palette = FBitmap->GetPalette()) return palette;
    if (FFramePalette) return FFramePalette.get();
    TGIFImage* image = GraphicOf(*this);
    if (image && image->NeedsDither()) {
        FFramePalette.reset(WebPalette());
        return FFramePalette.get();
    }
    if (LocalColorMap->EntryCount > 0) {
        FFramePalette = LocalColorMap->CreatePaletteHandle();
        return FFramePalette.get();
    }
    return image ? image->GetPalette() : nullptr;
}

// ---- Building the bitmap ----------------------------------------------------------------------------

void TGIFSubImage::RenderingProgress(TProgressStage stage, std::uint8_t percent, bool redraw)
{
    // A painter builds the next frame on its own thread; the picture's listeners live on the
    // main thread, so what a build reports from elsewhere is dropped.
    if (!OwnerImage || !IsMainThread()) return;
    OwnerImage->Progress(this, stage, percent, redraw, TRect{}, RenderingMessage);
}

TBitmap* TGIFSubImage::RenderedBitmap()
{
    if (FBitmap || IsEmpty()) return FBitmap.get();
    RenderingProgress(psStarting, 0, false);
    std::exception_ptr error;
    bool built = false;
    // The bitmap counts against the image's pixel memory like the frames' pixels, so that a
    // file cannot make us hold more than the budget in bitmaps either.
    const std::uint64_t bytes = (std::uint64_t{Width()} + 3) / 4 * 4 * Height();
    bool reserved = false;
    try {
        if (OwnerImage) OwnerImage->ReservePixelBytes(bytes);
        reserved = true;
        FBitmap = BuildBitmap();
        FBitmapBytes = bytes;
        built = true;
    } catch (const EAbort&) {
        // A progress handler cancelled: the frame stays without a bitmap.
    } catch (...) {
        error = std::current_exception();
    }
    if (!built && reserved && OwnerImage) OwnerImage->ReturnPixelBytes(bytes);
    // The flag belongs to the main thread, which clears it on every repaint.
    TGIFImage* image = GraphicOf(*this);
    const bool paletteModified = IsMainThread() && image && image->PaletteModified();
    RenderingProgress(psEnding, built ? 100 : 0, paletteModified);
    if (paletteModified) OwnerImage->Changed(this);
    if (error) std::rethrow_exception(error);
    return FBitmap.get();
}

std::unique_ptr<TBitmap> TGIFSubImage::BuildBitmap()
{
    auto bitmap = std::make_unique<TBitmap>();
    TGIFImage* image = GraphicOf(*this);
    const bool dither = image && image->NeedsDither();
    PaletteHandle own;
    HPALETTE palette = IsMainThread() ? PaletteForBuild(own) : PaletteForBuildElsewhere(own, dither);
    if (dither) BuildDithered(*bitmap, palette);
    else BuildPlain(*bitmap, palette);
    return bitmap;
}

HPALETTE TGIFSubImage::PaletteForBuild(PaletteHandle& own)
{
    // The image's palette cannot be worked out only when no colour table stands where the
    // frame's palette falls back to (frame 0 has none, nor has the image); index i then
    // shows as grey i.
    try {
        return FramePaletteHandle();
    } catch (const GIFException&) {
        own.reset(GreyPalette());
        return own.get();
    }
}

// The same colours as on the main thread, without filling the frame's or the image's caches,
// which the main thread reads and fills meanwhile.
HPALETTE TGIFSubImage::PaletteForBuildElsewhere(PaletteHandle& own, bool dither)
{
    if (FFramePalette) return FFramePalette.get();
    if (dither) {
        own.reset(WebPalette());
    } else if (LocalColorMap->EntryCount > 0) {
        own = LocalColorMap->CreatePaletteHandle();
    } else if (TGIFImage* image = GraphicOf(*this); image && image->GlobalColorMap().EntryCount > 0) {
        own = image->GlobalColorMap().CreatePaletteHandle();
    } else if (image && image->Frames->Count() > 0 && image->Frames->Frame(0)->LocalColorMap->EntryCount > 0) {
        // The image's palette is then frame 0's, as FramePaletteHandle finds it.
        own = image->Frames->Frame(0)->LocalColorMap->CreatePaletteHandle();
    } else {
        own.reset(GreyPalette());
    }
    return own.get();
}

void TGIFSubImage::BuildPlain(TBitmap& bitmap, HPALETTE palette)
{
    const int width = Width(), height = Height();
    TDIBWriter writer(&bitmap, pf8bit, width, height, palette);
    const std::uint8_t transparent = ControlExtension ? ControlExtension->TransparentIndex() : 0;
    std::unique_ptr<MaskBits> mask = StartMask();
    bool anyTransparent = false;

    for (int r = 0; r < height; ++r) {
        if (r % 32 == 0) RenderingProgress(psRunning, static_cast<std::uint8_t>(MulDiv(r, 100, height)), false);
        const std::uint8_t* source = FPixels.get() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
        std::memcpy(writer.RowAddress(r), source, static_cast<std::size_t>(width));
        if (mask) {
            std::uint8_t* maskRow = mask->Row(r);
            for (int x = 0; x < width; ++x)
                if (source[x] == transparent) {
                    MaskBits::Set(maskRow, x);
                    anyTransparent = true;
                }
        }
    }
    if (mask && anyTransparent) AdoptMask(*mask);
    writer.Finish();
}

void TGIFSubImage::BuildDithered(TBitmap& bitmap, HPALETTE palette)
{
    const int width = Width(), height = Height();
    TNetscapeColorLookup lookup;
    TFloydSteinbergDitherer ditherer(width, &lookup);
    TDIBWriter writer(&bitmap, pf8bit, width, height, palette);

    // The colour of every index, looked up once. An index beyond the table takes entry 0, as
    // the table's own lookup does; a document without colour tables shows greys.
    TGIFColorMap& colors = EffectiveColorMap();
    const int usable = std::min<int>(colors.EntryCount, static_cast<int>(colors.Entries.size() / 3));
    std::array<std::array<std::uint8_t, 3>, 256> rgb{};
    for (int i = 0; i < 256; ++i) {
        const int k = usable <= 0 ? -1 : i < usable ? i : 0;
        for (int c = 0; c < 3; ++c)
            rgb[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] =
                k < 0 ? static_cast<std::uint8_t>(i) : colors.Entries[static_cast<std::size_t>(k) * 3 + static_cast<std::size_t>(c)];
    }
    bool warnedIndex = false;

    const std::uint8_t transparent = ControlExtension ? ControlExtension->TransparentIndex() : 0;
    std::unique_ptr<MaskBits> mask = StartMask();
    std::uint8_t fill = 0;
    if (mask) {
        const auto& t = rgb[transparent];
        // Not the lookup's own formula: a white transparent colour gives 216, one past the table.
        fill = static_cast<std::uint8_t>(MulDiv(36, t[0], 51) + MulDiv(6, t[1], 51) + t[2] / 51 + 1);
    }
    bool anyTransparent = false;

    for (int r = 0; r < height; ++r) {
        if (r % 32 == 0) RenderingProgress(psRunning, static_cast<std::uint8_t>(MulDiv(r, 100, height)), false);
        const std::uint8_t* source = FPixels.get() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
        std::uint8_t* line = writer.RowAddress(r);
        std::uint8_t* maskRow = mask ? mask->Row(r) : nullptr;
        if (mask) std::memset(line, fill, static_cast<std::size_t>(width));
        for (int x = ditherer.Column; x >= 0 && x < width; x = ditherer.Column) {
            const std::uint8_t index = source[x];
            if (mask && index == transparent) {
                MaskBits::Set(maskRow, x);
                anyTransparent = true;
                ditherer.SkipPixel();
                continue;
            }
            if (!warnedIndex && usable > 0 && index >= usable) {
                colors.Warn(1, "Invalid color index");
                warnedIndex = true;
            }
            const auto& c = rgb[index];
            std::uint8_t cr, cg, cb;
            line[x] = ditherer.MapPixel(c[0], c[1], c[2], cr, cg, cb);
        }
        ditherer.EndRow();
    }
    if (mask && anyTransparent) AdoptMask(*mask);
    writer.Finish();
}

bool TGIFSubImage::HasMaskBitmap()
{
    if (MaskWanted && HasTransparency) {
        FreeBitmap();
        RenderedBitmap();
    }
    return FMask != nullptr;
}

// ---- Drawing ----------------------------------------------------------------------------------------

TRect TGIFSubImage::ScaleFrameRect(const TRect& dest) const
{
    const int screenWidth = OwnerImage ? OwnerImage->GetWidth() : 0;
    const int screenHeight = OwnerImage ? OwnerImage->GetHeight() : 0;
    if (screenWidth <= 0 || screenHeight <= 0) return Rect(dest.Left, dest.Top, dest.Left, dest.Top);
    return Rect(dest.Left + MulDiv(Left(), dest.Width(), screenWidth), dest.Top + MulDiv(Top(), dest.Height(), screenHeight),
                dest.Left + MulDiv(Left() + Width(), dest.Width(), screenWidth),
                dest.Top + MulDiv(Top() + Height(), dest.Height(), screenHeight));
}

std::vector<TRect> TGIFSubImage::TileGrid(const TRect& rect) const
{
    std::vector<TRect> tiles;
    const int screenWidth = OwnerImage ? OwnerImage->GetWidth() : 0;
    const int screenHeight = OwnerImage ? OwnerImage->GetHeight() : 0;
    if (screenWidth <= 0 || screenHeight <= 0) return tiles;
    for (std::int64_t left = std::int64_t{rect.Left} + Left(); left < rect.Right; left += screenWidth)
        for (std::int64_t top = std::int64_t{rect.Top} + Top(); top < rect.Bottom; top += screenHeight)
            tiles.push_back(Bounds(static_cast<int>(left), static_cast<int>(top), Width(), Height()));
    return tiles;
}

void MaskedStretchBlit(TCanvas& dest, const TRect& destRect, TBitmap& source, const TRect& sourceRect, TBitmap& mask)
{
    GDICheck(source.Handle());
    GDICheck(mask.Handle());
    MaskedStretchBlt(dest, destRect, source.Canvas(), sourceRect, mask);
}

void TGIFSubImage::StretchDrawFrame(TCanvas& canvas, const TRect& rect, bool transparent, bool tiled)
{
    if (transparent && HasTransparency && HasMaskBitmap()) {
        TBitmap* bitmap = RenderedBitmap();
        if (!bitmap || !FMask) return;
        const TRect whole = Rect(0, 0, bitmap->Width(), bitmap->Height());
        if (tiled) {
            for (const TRect& tile : TileGrid(rect)) MaskedStretchBlit(canvas, tile, *bitmap, whole, *FMask);
        } else {
            MaskedStretchBlit(canvas, rect, *bitmap, whole, *FMask);
        }
        return;
    }
    TBitmap* bitmap = RenderedBitmap();
    if (!bitmap) return;
    if (tiled) {
        for (const TRect& tile : TileGrid(rect)) canvas.StretchDraw(tile, bitmap);
    } else {
        canvas.StretchDraw(rect, bitmap);
    }
}

void TGIFSubImage::DrawFrame(TCanvas& canvas, const TRect& dest, bool transparent, bool tiled)
{
    if (tiled) StretchDrawFrame(canvas, dest, transparent, true);
    else StretchDrawFrame(canvas, ScaleFrameRect(dest), transparent, false);
}
