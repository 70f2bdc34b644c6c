#include "Writing.h"

#include <vector>

#include "CheckedIO.h"
#include "Dib.h"
#include "PixelBudget.h"
#include "ScreenConversion.h"

namespace imagelib {

bool Claims(FREE_IMAGE_FORMAT fif, FIBITMAP* dib)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    if (!FreeImage_FIFSupportsWriting(fif) || !FreeImage_FIFSupportsExportType(fif, type)) return false;
    return type != ::FIT_BITMAP || FreeImage_FIFSupportsExportBPP(fif, static_cast<int>(FreeImage_GetBPP(dib)));
}

bool WriteAsIs(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, FileReplacement& file, int flags)
{
    if (!Claims(fif, dib) || !file.Restart()) return false;
    return FreeImage_SaveToHandle(fif, dib, StreamIO(), static_cast<fi_handle>(file.Stream()), flags) != FALSE;
}

namespace {

FIBITMAP* ToGrey8(FIBITMAP* dib) { return FreeImage_ConvertToGreyscale(dib); }
FIBITMAP* To8(FIBITMAP* dib) { return FreeImage_ConvertTo8Bits(dib); }
FIBITMAP* To24(FIBITMAP* dib) { return FreeImage_ConvertTo24Bits(dib); }
FIBITMAP* To32(FIBITMAP* dib) { return FreeImage_ConvertTo32Bits(dib); }  // a transparency table becomes alpha
FIBITMAP* OverWhite(FIBITMAP* dib) { return BlendedOver(dib, 0xFFFFFF); }

// A 32-bit bitmap whose fourth bytes are 0 everywhere holds padding, not alpha (most 32-bit
// BMP files); written as it is in a format with alpha it would be wholly transparent.
bool AlphaIsPadding(FIBITMAP* dib)
{
    if (FreeImage_GetImageType(dib) != ::FIT_BITMAP || FreeImage_GetBPP(dib) != 32) return false;
    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* alpha = FreeImage_GetScanLine(dib, static_cast<int>(y)) + FI_RGBA_ALPHA;
        for (unsigned x = 0; x < width; ++x, alpha += 4)
            if (*alpha != 0) return false;
    }
    return true;
}

bool IsGrey(FIBITMAP* dib)
{
    const FREE_IMAGE_COLOR_TYPE colors = FreeImage_GetColorType(dib);
    return colors == FIC_MINISBLACK || colors == FIC_MINISWHITE;
}

using Conversion = FIBITMAP* (*)(FIBITMAP*);

// Whether the library's writer of the format keeps transparency: alpha, and a palette's
// transparency table at some depth. Measured: the other writers drop the table (BMP, the PNM
// family, XPM) or write the palette's colours without it (JPEG).
bool HoldsTransparency(FREE_IMAGE_FORMAT fif)
{
    return fif == ::FIF_PNG || fif == ::FIF_GIF || fif == ::FIF_TIFF || fif == ::FIF_TARGA;
}

// Whether the writer keeps the transparency table of a palette bitmap of this depth: PNG and
// GIF at every depth (GIF as far as one wholly transparent entry goes), TIFF and TGA at 8 bits.
bool HoldsPaletteAlpha(FREE_IMAGE_FORMAT fif, unsigned bpp)
{
    return fif == ::FIF_PNG || fif == ::FIF_GIF || (bpp == 8 && (fif == ::FIF_TIFF || fif == ::FIF_TARGA));
}

// For a standard bitmap: the depths a format may take instead of its own, nearest first. A
// palette with transparency goes to 32 bits with alpha where the format holds transparency,
// and is flattened over white first where it does not.
std::vector<Conversion> NearerDepths(FIBITMAP* dib, FREE_IMAGE_FORMAT fif)
{
    const unsigned bpp = FreeImage_GetBPP(dib);
    if (bpp <= 8 && HasPaletteAlpha(dib)) {
        if (HoldsTransparency(fif)) return {To32, OverWhite};
        if (bpp == 8) return {OverWhite, To24};
        return {OverWhite, IsGrey(dib) ? ToGrey8 : To8, To24};
    }
    switch (bpp) {
    case 1:
    case 4: return {IsGrey(dib) ? ToGrey8 : To8, To24};
    case 8:
    case 16: return {To24};
    case 32: return {HasVaryingAlpha(dib) ? OverWhite : To24};
    default: return {};
    }
}

}  // namespace

bool WriteNearest(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, FileReplacement& file, int flags)
{
    const bool padded = AlphaIsPadding(dib);
    // Transparency the format would drop is flattened instead; the page as it is comes last.
    const bool dropsAlpha = HasPaletteAlpha(dib) && !HoldsPaletteAlpha(fif, FreeImage_GetBPP(dib));
    if (!padded && !dropsAlpha && WriteAsIs(fif, dib, file, flags)) return true;
    // A converted copy is at most 32 bits a pixel.
    if (!PixelsFitBudget(FreeImage_GetWidth(dib), FreeImage_GetHeight(dib), 32)) return false;
    if (padded) {
        const Dib rgb(To24(dib));
        return rgb && WriteNearest(fif, rgb.get(), file, flags);
    }
    if (FreeImage_GetImageType(dib) != ::FIT_BITMAP) {
        const Dib standard(ConvertForDisplay(dib));
        return standard && FreeImage_GetImageType(standard.get()) == ::FIT_BITMAP &&
               WriteNearest(fif, standard.get(), file, flags);
    }
    for (Conversion convert : NearerDepths(dib, fif)) {
        const Dib converted(convert(dib));
        if (converted && WriteAsIs(fif, converted.get(), file, flags)) return true;
    }
    return dropsAlpha && WriteAsIs(fif, dib, file, flags);
}

bool HasWritableImage(FIBITMAP* dib, Format format)
{
    return dib && format != FIF_UNKNOWN && FreeImage_HasPixels(dib);
}

}  // namespace imagelib
