/*
 * Holds one owned BitmapObject in FImage and an optional owned palette, and maps the bitmap
 * interface onto the pixels, raster and bmp helpers. Replace is where the image gets swapped. It
 * turns null into an empty device-format image and drops the palette, so a caller that wants to
 * keep a palette must set it after Replace, as Assign does. Methods that alter pixels or format
 * end with Changed(this), and the writable ScanLine calls Changing() before it hands out row
 * memory. The free functions at the end create and destroy bare BitmapObject handles, passing
 * ownership as a raw pointer.
 */
#include <algorithm>

#include "bmpfile.h"
#include "dib.h"
#include "raster.h"

namespace {

// Copies at most limit palette entries into colour-table order (blue, green, red, reserved 0). For
// example, a limit of 2 keeps only the first two entries of a 256-entry palette. An empty palette
// gives an empty vector without calling GetPaletteEntries, and the count actually returned, not
// the requested size, bounds the copy.
std::vector<TRGBQuad> ColorsOfPalette(HPALETTE palette, std::size_t limit)
{
    std::vector<TPaletteEntry> entries(static_cast<std::size_t>(GetPaletteEntryCount(palette)));
    if (entries.size() > limit) entries.resize(limit);
    int n = entries.empty() ? 0 : GetPaletteEntries(palette, 0, static_cast<int>(entries.size()), entries.data());
    std::vector<TRGBQuad> colors;
    for (int i = 0; i < n; ++i) colors.push_back(TRGBQuad{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0});
    return colors;
}

// Returns a new palette, owned by the caller, whose entries repeat the colour table in order with
// flags 0.
HPALETTE PaletteOfColors(const std::vector<TRGBQuad>& colors)
{
    TLogPalette log;
    for (const TRGBQuad& q : colors) log.palPalEntry.push_back(TPaletteEntry{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    return CreatePalette(log);
}

// Zero-by-zero device-format image that stands for "no pixels", so members that dereference FImage
// still reach an object.
std::unique_ptr<BitmapObject> EmptyImage() { return pixels::Allocate(0, 0, pfDevice); }

}  // namespace

TBitmap::TBitmap() : FImage(EmptyImage()) {}

TBitmap::~TBitmap() = default;

void TBitmap::Replace(std::unique_ptr<BitmapObject> image)
{
    // The palette described the old pixels, so it goes with them.
    FImage = image ? std::move(image) : EmptyImage();
    FPalette.reset();
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect)
{
    if (FImage->Empty()) return;
    raster::BlitOptions options;
    options.Rop = canvas.CopyMode;
    // A 1-bit image draws with its own two table colours instead of the canvas's text and
    // background colours. Smoothing is used only on display canvases.
    options.MonoFromTable = true;
    options.Smooth = canvas.IsDisplay();
    // The whole image is the source, stretched or shrunk into rect.
    raster::Blit(canvas, rect, *FImage, Rect(0, 0, FImage->Width, FImage->Height), options);
}

bool TBitmap::GetEmpty() { return FImage->Empty(); }
int TBitmap::GetWidth() { return FImage->Width; }
int TBitmap::GetHeight() { return FImage->Height; }
void TBitmap::SetWidth(int value) { SetSize(value, FImage->Height); }
void TBitmap::SetHeight(int value) { SetSize(FImage->Width, value); }

void TBitmap::SetSize(int width, int height)
{
    // An unchanged size neither resizes nor raises Changed.
    if (width == FImage->Width && height == FImage->Height) return;
    FImage = pixels::Resized(*FImage, width, height);
    Changed(this);
}

HPALETTE TBitmap::GetPalette()
{
    // Built lazily from the colour table, and only for indexed depths. It is cached until Replace
    // or SetPalette, so a 24- or 32-bit bitmap returns null unless a palette was set.
    if (!FPalette && FImage->Bits <= 8) FPalette.reset(PaletteOfColors(FImage->Colors));
    return FPalette.get();
}

void TBitmap::SetPalette(HPALETTE value)
{
    // Setting the current palette again does nothing. Otherwise the bitmap takes ownership of
    // value and deletes its previous palette.
    if (value == FPalette.get()) return;
    FPalette.reset(value);
    if (value && FImage->Bits <= 8) {
        // The table is capped at 1 << Bits entries: 2 for a 1-bit image, 256 for an 8-bit one. An
        // empty palette leaves the old colours in place.
        std::vector<TRGBQuad> colors = ColorsOfPalette(value, std::size_t{1} << FImage->Bits);
        if (!colors.empty()) FImage->Colors = std::move(colors);
    }
    Changed(this);
}

void TBitmap::LoadFromStream(TStream& stream)
{
    // If bmp::Read throws on malformed data, Replace is never reached and the bitmap keeps its old
    // image.
    Replace(bmp::Read(stream));
    Changed(this);
}

void TBitmap::SaveToStream(TStream& stream)
{
    // Unlike WriteBitmapFile and bmp::Write, which raise on an empty bitmap.
    if (FImage->Empty()) return;  // an empty bitmap writes nothing
    bmp::Write(*FImage, stream, BmpWriteOptions{});
}

void TBitmap::Assign(TObject* source)
{
    if (source == this) return;
    if (!source) {
        Replace(nullptr);
        Changed(this);
        return;
    }
    if (auto* other = dynamic_cast<TBitmap*>(source)) {
        auto copy = std::make_unique<BitmapObject>(*other->FImage);
        // The palette is copied before Replace, which resets FPalette, and the copy is installed
        // afterwards.
        HPALETTE palette = other->FPalette ? CopyPalette(other->FPalette.get()) : nullptr;
        Replace(std::move(copy));
        FPalette.reset(palette);
        Changed(this);
        return;
    }
    // Sources that are not bitmaps are left to the base class.
    TGraphic::Assign(source);
}

TPixelFormat TBitmap::PixelFormat() const { return FImage->Format; }

void TBitmap::SetPixelFormat(TPixelFormat value)
{
    // StorageFormat maps the requested format to the one actually stored, and a request that maps
    // to the current format is a no-op.
    const TPixelFormat format = pixels::StorageFormat(value);
    if (format == FImage->Format) return;
    const int bits = pixels::StorageBits(format);
    if (bits == FImage->Bits) {  // the device format and 32 bits share their storage
        FImage->Format = format;
        Changed(this);
        return;
    }
    std::vector<TRGBQuad> colors;
    bool fromPalette = false;
    // For an indexed target the table comes first from the set palette, then from the image's own
    // table when the depth grows (1 to 8 bits keeps the two entries), and otherwise from the
    // defaults. Going from 8 to 1 bit therefore uses the defaults.
    if (bits <= 8) {
        std::size_t limit = std::size_t{1} << bits;
        if (FPalette) colors = ColorsOfPalette(FPalette.get(), limit);
        fromPalette = !colors.empty();
        if (colors.empty() && FImage->Bits < bits) colors = FImage->Colors;
        if (colors.empty()) colors = pixels::DefaultColors(bits);
    }
    auto converted = pixels::Convert(*FImage, format, colors);
    FImage = std::move(converted);
    // A palette that did not supply the new table no longer describes it, so it is dropped and
    // GetPalette later rebuilds one from the colours.
    if (bits <= 8 && !fromPalette) FPalette.reset();
    Changed(this);
}

int TBitmap::BitsPerPixel() const { return FImage->Bits; }
std::size_t TBitmap::RowStride() const { return FImage->Stride; }

std::uint8_t* TBitmap::ScanLine(int row)
{
    // Rows outside [0, Height) raise, and a valid request announces a change before exposing
    // writable memory.
    if (row < 0 || row >= FImage->Height) throw EInvalidGraphicOperation("Scan line index out of range");
    Changing();
    return FImage->Row(row);
}

const std::uint8_t* TBitmap::ScanLine(int row) const
{
    if (row < 0 || row >= FImage->Height) throw EInvalidGraphicOperation("Scan line index out of range");
    return FImage->Row(row);
}

std::vector<TRGBQuad> TBitmap::ColorTable() const
{
    // Colour formats report an empty table even if Colors holds entries.
    return FImage->Bits <= 8 ? FImage->Colors : std::vector<TRGBQuad>{};
}

TColor TBitmap::PixelColor(int x, int y) const
{
    // Coordinates outside the image give clNone instead of raising.
    if (x < 0 || y < 0 || x >= FImage->Width || y >= FImage->Height) return clNone;
    return pixels::ColorOfRgb(pixels::RgbPixel(*FImage, x, y));
}

// The handle is the image object itself and stays owned by the bitmap. An empty bitmap has no
// handle.
HBITMAP TBitmap::Handle() { return FImage->Empty() ? nullptr : FImage.get(); }

void TBitmap::SetHandle(HBITMAP value)
{
    // value becomes owned by the bitmap, and null empties it. Passing the current handle returns
    // early, so the image is not destroyed by its own replacement.
    if (value && value == FImage.get()) return;
    Replace(std::unique_ptr<BitmapObject>(value));
    Changed(this);
}

HBITMAP TBitmap::ReleaseHandle()
{
    if (FImage->Empty()) return nullptr;
    // The caller owns the returned object (DeleteBitmap frees it), and the bitmap is left empty.
    HBITMAP handle = FImage.release();
    Replace(nullptr);
    Changed(this);
    return handle;
}

TCanvas& TBitmap::Canvas()
{
    // Created on first use and kept by the bitmap afterwards.
    if (!FCanvas) FCanvas = std::make_unique<TMemoryCanvas>(*this);
    return *FCanvas;
}

// ---- Handles --------------------------------------------------------------------------------

HBITMAP CreateDIBitmap(const TBitmapInfoHeader& header, const void* bits, const TRGBQuad* colors, int colorCount)
{
    // A header that yields zero image bytes gives no bitmap. Any result is owned by the caller.
    std::uint64_t size = dib::ImageBytes(header);
    if (size == 0) return nullptr;
    if (!bits) {
        // Without bits the image is allocated blank from the bit count: 1 gives pf1bit, 2 to 8
        // give pf8bit, 32 gives pf32bit, and anything else, such as 16, gives pf24bit. A negative
        // (top-down) height counts as its absolute value.
        TPixelFormat format = header.biBitCount == 1 ? pf1bit
                              : header.biBitCount <= 8 ? pf8bit
                              : header.biBitCount == 32 ? pf32bit
                                                        : pf24bit;
        auto image = pixels::Allocate(header.biWidth, header.biHeight < 0 ? -header.biHeight : header.biHeight, format);
        return image.release();
    }
    auto image = dib::FromBits(header, static_cast<const std::uint8_t*>(bits), static_cast<std::size_t>(size), colors,
                               colorCount);
    return image.release();
}

HBITMAP CreateDIBitmap(const TBitmapInfoHeader& header, const void* bits, const TRGBQuad* colors, int colorCount,
                       HBITMAP recycled)
{
    // recycled is owned from here on. Either its pixel storage moves into the new image, or it is
    // destroyed when this function returns, on every path.
    std::unique_ptr<BitmapObject> old(recycled);
    // Memory the bitmap only kept (another's mapping) is not refilled with other pixels.
    if (!old || !bits || old->Pixels.Kept()) return CreateDIBitmap(header, bits, colors, colorCount);
    std::uint64_t size = dib::ImageBytes(header);
    if (size == 0) return nullptr;
    return dib::FromBits(header, static_cast<const std::uint8_t*>(bits), static_cast<std::size_t>(size), colors,
                         colorCount, std::move(old->Pixels))
        .release();
}

// Needs non-null bits and keeper. keeper travels with the pixel bytes so that whatever owns that
// memory stays alive while the image uses it.
HBITMAP CreateDIBitmapInPlace(const TBitmapInfoHeader& header, std::uint8_t* bits, std::shared_ptr<const void> keeper,
                              const TRGBQuad* colors, int colorCount)
{
    const std::uint64_t size = dib::ImageBytes(header);
    if (size == 0 || !bits || !keeper) return nullptr;
    return dib::InPlace(header, PixelBytes::Adopt(bits, static_cast<std::size_t>(size), std::move(keeper)), colors,
                        colorCount)
        .release();
}

std::uint64_t DIBitmapBytes(const TBitmapInfoHeader& header) { return dib::BitmapBytes(header); }

HBITMAP CreateBitmap(int width, int height, unsigned planes, unsigned bitCount, const void* bits)
{
    // Only single-plane bitmaps of 1, 8, 24 or 32 bits are accepted, and the others return null.
    if (width <= 0 || height <= 0 || planes != 1) return nullptr;
    TPixelFormat format = bitCount == 1 ? pf1bit : bitCount == 8 ? pf8bit : bitCount == 24 ? pf24bit
                          : bitCount == 32 ? pf32bit : pfCustom;
    if (format == pfCustom) return nullptr;
    auto image = pixels::Allocate(width, height, format);
    if (bits) {
        // Device-dependent bitmap rows are padded to 2 bytes, not 4.
        std::uint64_t rowBits = BudgetedSize({static_cast<std::uint64_t>(width), bitCount});
        // Example: width 13 at 8 bits gives rowBits 104, so each source row takes (104 + 15) / 16
        // * 2 = 14 bytes, of which the first 13 are copied.
        std::size_t rowBytes = static_cast<std::size_t>((rowBits + 15) / 16 * 2);
        std::size_t used = static_cast<std::size_t>((rowBits + 7) / 8);
        const auto* source = static_cast<const std::uint8_t*>(bits);
        for (int y = 0; y < height; ++y)
            std::copy_n(source + static_cast<std::size_t>(y) * rowBytes, used, image->Row(y));
    }
    return image.release();
}

// Takes ownership and destroys the object when the unique_ptr goes out of scope.
void DeleteBitmap(HBITMAP bitmap) { std::unique_ptr<BitmapObject> owned(bitmap); }
