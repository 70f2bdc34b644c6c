#include "Orientation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Dib.h"
#include "DisplayMemory.h"

namespace imagelib {

namespace {

// The key under which a TIFF page's orientation is noted. The library writes no metadata of
// this model into any file, so what is noted here never reaches an extracted page.
constexpr const char* kNotedKey = "Orientation";

int ShortValue(FITAG* tag)
{
    if (!tag || FreeImage_GetTagCount(tag) < 1 || FreeImage_GetTagLength(tag) < 2) return 1;
    const void* value = FreeImage_GetTagValue(tag);
    if (!value) return 1;
    std::uint16_t orientation = 0;
    if (FreeImage_GetTagType(tag) == FIDT_SHORT) {
        std::memcpy(&orientation, value, 2);
    } else if (FreeImage_GetTagType(tag) == FIDT_LONG && FreeImage_GetTagLength(tag) >= 4) {
        std::uint32_t wide = 0;
        std::memcpy(&wide, value, 4);
        orientation = wide <= 8 ? static_cast<std::uint16_t>(wide) : 0;
    }
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Turns a copy counter-clockwise by a multiple of 90 degrees; depths the library cannot turn
// go to 32 bits (or 8 for grey) first.
Dib Turned(FIBITMAP* dib, int degrees)
{
    if (degrees == 0) return Dib(FreeImage_Clone(dib));
    const unsigned bpp = FreeImage_GetBPP(dib);
    if (bpp == 1 || bpp == 8 || bpp == 24 || bpp == 32) return Dib(FreeImage_Rotate(dib, degrees, nullptr));
    const Dib wider(FreeImage_ConvertTo32Bits(dib));
    return wider ? Dib(FreeImage_Rotate(wider.get(), degrees, nullptr)) : nullptr;
}

}  // namespace

int OrientationOf(FIBITMAP* dib)
{
    FITAG* tag = nullptr;
    if (FreeImage_GetMetadata(FIMD_EXIF_MAIN, dib, "Orientation", &tag)) return ShortValue(tag);
    if (FreeImage_GetMetadata(FIMD_CUSTOM, dib, kNotedKey, &tag)) return ShortValue(tag);
    return 1;
}

namespace {

// Where the pixel at (x, y) of the stored page, counted from the top row, lands in the upright
// picture: for orientation 6, say, the page turned a quarter clockwise.
struct Landing {
    int X, Y;
};

Landing Land(int orientation, int x, int y, int width, int height)
{
    switch (orientation) {
    case 2: return {width - 1 - x, y};
    case 3: return {width - 1 - x, height - 1 - y};
    case 4: return {x, height - 1 - y};
    case 5: return {y, x};
    case 6: return {height - 1 - y, x};
    case 7: return {height - 1 - y, width - 1 - x};
    case 8: return {y, width - 1 - x};
    default: return {x, y};
    }
}

// Copies every pixel of a page of 1, 3 or 4 bytes a pixel to where it lands, a square block at
// a time so that the rows written across stay in the cache.
template <int Bytes>
void CopyLanded(FIBITMAP* from, FIBITMAP* to, int orientation)
{
    const int width = static_cast<int>(FreeImage_GetWidth(from)), height = static_cast<int>(FreeImage_GetHeight(from));
    const int upHeight = static_cast<int>(FreeImage_GetHeight(to));
    const std::ptrdiff_t pitch = FreeImage_GetPitch(to);
    // Rows are stored bottom-up: the next row down is a pitch lower in memory.
    const auto at = [&](Landing l) {
        return std::ptrdiff_t{l.X} * Bytes + std::ptrdiff_t{upHeight - 1 - l.Y} * pitch;
    };
    const Landing origin = Land(orientation, 0, 0, width, height);
    const Landing right = Land(orientation, 1, 0, width, height), down = Land(orientation, 0, 1, width, height);
    const std::ptrdiff_t stepX = at(right) - at(origin), stepY = at(down) - at(origin);
    BYTE* const base = FreeImage_GetBits(to) + at(origin);
    constexpr int kBlock = 64;
    for (int top = 0; top < height; top += kBlock)
        for (int left = 0; left < width; left += kBlock) {
            const int bottom = std::min(top + kBlock, height), end = std::min(left + kBlock, width);
            for (int y = top; y < bottom; ++y) {
                const BYTE* source = FreeImage_GetScanLine(from, height - 1 - y) + std::ptrdiff_t{left} * Bytes;
                BYTE* target = base + std::ptrdiff_t{y} * stepY + std::ptrdiff_t{left} * stepX;
                for (int x = left; x < end; ++x, source += Bytes, target += stepX) std::memcpy(target, source, Bytes);
            }
        }
}

// The upright copy made here for the depths whose pixels are whole bytes; null for others.
FIBITMAP* Landed(FIBITMAP* dib, int orientation)
{
    const unsigned bpp = FreeImage_GetBPP(dib);
    if (FreeImage_GetImageType(dib) != FIT_BITMAP || (bpp != 8 && bpp != 24 && bpp != 32)) return nullptr;
    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    const bool swaps = SwapsSides(orientation);
    FIBITMAP* upright = DisplayCopy(swaps ? height : width, swaps ? width : height, bpp);
    if (!upright) return nullptr;
    if (bpp == 8) {
        std::memcpy(FreeImage_GetPalette(upright), FreeImage_GetPalette(dib), 256 * sizeof(RGBQUAD));
        CopyLanded<1>(dib, upright, orientation);
    } else if (bpp == 24) {
        CopyLanded<3>(dib, upright, orientation);
    } else {
        CopyLanded<4>(dib, upright, orientation);
    }
    return upright;
}

}  // namespace

FIBITMAP* Upright(FIBITMAP* dib, int orientation)
{
    if (orientation < 2 || orientation > 8) return nullptr;
    if (FIBITMAP* landed = Landed(dib, orientation)) return landed;

    // Counter-clockwise turn, then mirror left to right: what each orientation undoes.
    struct Step {
        int Degrees;
        bool Mirror;
    };
    static constexpr Step steps[9] = {{0, false},  {0, false},   {0, true},   {180, false}, {180, true},
                                      {270, true}, {270, false}, {90, true},  {90, false}};
    const Step step = steps[orientation];
    Dib upright = Turned(dib, step.Degrees);
    if (!upright) return nullptr;
    if (step.Mirror && !FreeImage_FlipHorizontal(upright.get())) return nullptr;
    return upright.release();
}

void NoteOrientation(FIBITMAP* dib, int orientation)
{
    if (!dib || orientation < 2 || orientation > 8) return;
    FITAG* tag = FreeImage_CreateTag();
    if (!tag) return;
    const WORD value = static_cast<WORD>(orientation);
    FreeImage_SetTagKey(tag, kNotedKey);
    FreeImage_SetTagType(tag, FIDT_SHORT);
    FreeImage_SetTagCount(tag, 1);
    FreeImage_SetTagLength(tag, 2);
    FreeImage_SetTagValue(tag, &value);
    FreeImage_SetMetadata(FIMD_CUSTOM, dib, kNotedKey, tag);
    FreeImage_DeleteTag(tag);
}

}  // namespace imagelib
