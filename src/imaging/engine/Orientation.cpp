#include "Orientation.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "FileReader.h"

namespace imagelib {

namespace {

// The key under which a TIFF page's orientation is noted. The library writes no metadata of
// this model into any file, so what is noted here never reaches an extracted page.
constexpr const char* kNotedKey = "Orientation";

struct DibDeleter {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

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

FIBITMAP* Upright(FIBITMAP* dib, int orientation)
{
    // Counter-clockwise turn, then mirror left to right: what each orientation undoes.
    struct Step {
        int Degrees;
        bool Mirror;
    };
    static constexpr Step steps[9] = {{0, false},  {0, false},   {0, true},   {180, false}, {180, true},
                                      {270, true}, {270, false}, {90, true},  {90, false}};
    if (orientation < 2 || orientation > 8) return nullptr;
    const Step step = steps[orientation];
    Dib upright = Turned(dib, step.Degrees);
    if (!upright) return nullptr;
    if (step.Mirror && !FreeImage_FlipHorizontal(upright.get())) return nullptr;
    return upright.release();
}

// ---- A TIFF page's orientation tag -------------------------------------------------------------

namespace {

class TiffWalk {
public:
    explicit TiffWalk(const FileReader& file) : FFile(file.AnotherReader()) {}

    // The orientation tag of the page's directory; 1 when the file has none or cannot say.
    int Orientation(int page)
    {
        std::uint8_t header[8];
        if (!ReadAt(0, header, 8)) return 1;
        if (header[0] == 'I' && header[1] == 'I') FLittle = true;
        else if (header[0] == 'M' && header[1] == 'M') FLittle = false;
        else return 1;
        if (U16(header + 2) != 42) return 1;  // BigTIFF and others: left alone
        std::uint32_t offset = U32(header + 4);
        std::set<std::uint32_t> seen;  // a directory chain that loops
        for (int index = 0; offset != 0 && seen.insert(offset).second; ++index) {
            std::uint8_t countBytes[2];
            if (!ReadAt(offset, countBytes, 2)) return 1;
            const unsigned count = U16(countBytes);
            if (index == page) return TagIn(offset + 2, count);
            std::uint8_t next[4];
            if (!ReadAt(std::uint64_t{offset} + 2 + 12ull * count, next, 4)) return 1;
            offset = U32(next);
        }
        return 1;
    }

private:
    int TagIn(std::uint64_t entries, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            std::uint8_t entry[12];
            if (!ReadAt(entries + 12ull * i, entry, 12)) return 1;
            if (U16(entry) != 274) continue;
            // SHORT, one value, held in the entry itself.
            if (U16(entry + 2) != 3 || U32(entry + 4) < 1) return 1;
            const unsigned value = U16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
        return 1;
    }

    bool ReadAt(std::uint64_t offset, std::uint8_t* target, unsigned length)
    {
        if (offset > 0x7FFFFFFFull) return false;
        return FFile.Seek(static_cast<long>(offset), SEEK_SET) == 0 && FFile.Read(target, 1, length) == length;
    }
    unsigned U16(const std::uint8_t* p) const { return FLittle ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; }
    std::uint32_t U32(const std::uint8_t* p) const
    {
        return FLittle ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24
                       : std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[0]} << 24;
    }

    FileReader FFile;
    bool FLittle = true;
};

}  // namespace

void NoteTiffOrientation(FIBITMAP* dib, const FileReader& file, int page)
{
    if (!dib || page < 0) return;
    const int orientation = TiffWalk(file).Orientation(page);
    if (orientation == 1) return;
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
