/*
 * Reads DIB info headers and colour tables from a byte reader and turns uncompressed DIB pixel
 * bits into BitmapObject storage. ReadInfo folds the header variants into Info and leaves the
 * reader at the colour table, so it must run before TableEntries and ReadColors. ImageBytes and
 * UsableHeader decide whether a header can be converted at all. FromBits then copies or converts
 * each source row into new or recycled memory. InPlace instead adopts the caller's bytes when the
 * stored layout already equals the DIB layout.
 */
#include "dib.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dib {

namespace {

bool UsableHeader(const TBitmapInfoHeader& h)
{
    // INT32_MIN is refused because negating it to get a row count would overflow; zero sizes are
    // refused so that ImageBytes can use 0 to mean unusable.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
    switch (h.biBitCount) {
    case 1:
    case 4:
    case 8:
    // Palette and 24-bit images are accepted only uncompressed, so RLE data never reaches
    // FromBits.
    case 24: return h.biCompression == BI_RGB;
    case 16:
    case 32: return h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS;
    default: return false;
    }
}

// One colour channel of a bitfield pixel, scaled to 8 bits.
struct Channel {
    std::uint32_t Mask = 0;
    int Shift = 0;
    std::uint64_t Max = 0;
    // Shift is the index of the mask's lowest set bit and Max the mask moved down to bit 0; for
    // 0x7C00 that gives Shift 10 and Max 31. A zero mask leaves Max 0, so the channel always reads
    // 0.
    explicit Channel(std::uint32_t mask) : Mask(mask)
    {
        if (mask) {
            Shift = std::countr_zero(mask);
            Max = mask >> Shift;
        }
    }
    std::uint8_t operator()(std::uint32_t pixel) const
    {
        if (!Max) return 0;
        // Truncating, as the common readers and the display drivers do.
        std::uint64_t v = (pixel & Mask) >> Shift;
        // A 5-bit value of 16 gives 16 * 255 / 31 = 131. The 64-bit product cannot overflow even
        // for a full 32-bit mask.
        return static_cast<std::uint8_t>(v * 255 / Max);
    }
};

}  // namespace

std::uint64_t ImageBytes(const TBitmapInfoHeader& header)
{
    if (!UsableHeader(header)) return 0;
    // The height is widened before negation so that a negative height turns into its positive row
    // count.
    std::uint64_t height = header.biHeight < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(header.biHeight))
                                               : static_cast<std::uint64_t>(header.biHeight);
    std::uint64_t row = pixels::RowBytes(header.biWidth, header.biBitCount);
    return BudgetedSize({row, height});
}

namespace {

// The format FromBits stores such pixels in.
TPixelFormat StoredFormat(int bitCount)
{
    switch (bitCount) {
    case 1: return pf1bit;
    case 4:
    case 8: return pf8bit;
    case 32: return pf32bit;
    // 16-bit and 24-bit sources are both stored as 24 bits.
    default: return pf24bit;
    }
}

bool PlainMasks(const TBitmapInfoHeader& h)
{
    // Without bitfields the default layout applies, so only explicit masks can make a 32-bit image
    // need conversion.
    if (h.biCompression != BI_BITFIELDS) return true;
    return h.redMask == 0xFF0000 && h.greenMask == 0xFF00 && h.blueMask == 0xFF;
}

void TakeColors(BitmapObject& image, int bitCount, const TRGBQuad* colors, int colorCount)
{
    // Only palette formats (8 stored bits or fewer) take a colour table. The limit is 2 entries
    // for 1 bit, 16 for 4 bits and 256 for 8 bits, and extra entries are dropped.
    if (image.Bits > 8 || !colors || colorCount <= 0) return;
    std::size_t limit = std::size_t{1} << (bitCount == 1 ? 1 : 8);
    if (bitCount == 4) limit = 16;
    image.Colors.assign(colors, colors + std::min<std::size_t>(static_cast<std::size_t>(colorCount), limit));
    for (TRGBQuad& q : image.Colors) q.rgbReserved = 0;
}

}  // namespace

std::uint64_t BitmapBytes(const TBitmapInfoHeader& h)
{
    // ImageBytes serves only as the validity check here; the size uses the stored format, so a
    // 4-bit source is measured at 8 bits per pixel.
    if (ImageBytes(h) == 0) return 0;
    const std::uint64_t rows = static_cast<std::uint64_t>(h.biHeight < 0 ? -std::int64_t{h.biHeight} : h.biHeight);
    return BudgetedSize({pixels::RowBytes(h.biWidth, pixels::StorageBits(StoredFormat(h.biBitCount))), rows});
}

std::unique_ptr<BitmapObject> InPlace(const TBitmapInfoHeader& h, PixelBytes storage, const TRGBQuad* colors,
                                      int colorCount)
{
    const std::uint64_t total = ImageBytes(h);
    // Stored rows run top-down, so only top-down sources whose pixels need no conversion can be
    // adopted. 4-bit and 16-bit sources always need conversion.
    const bool asTheyAre = h.biHeight < 0 && (h.biBitCount == 1 || h.biBitCount == 8 || h.biBitCount == 24 ||
                                              (h.biBitCount == 32 && PlainMasks(h)));
    if (total == 0 || !asTheyAre || storage.size() < total) return nullptr;
    storage.resize(static_cast<std::size_t>(total));  // never grows: only the size it reports
    auto image = pixels::AllocateIn(std::move(storage), h.biWidth, -h.biHeight, StoredFormat(h.biBitCount));
    TakeColors(*image, h.biBitCount, colors, colorCount);
    return image;
}

std::unique_ptr<BitmapObject> FromBits(const TBitmapInfoHeader& h, const std::uint8_t* bits, std::size_t size,
                                       const TRGBQuad* colors, int colorCount, PixelBytes storage)
{
    std::uint64_t total = ImageBytes(h);
    if (total == 0 || !bits) return nullptr;
    const int width = h.biWidth;
    const bool bottomUp = h.biHeight > 0;
    const int height = bottomUp ? h.biHeight : -h.biHeight;
    const std::size_t rowBytes = static_cast<std::size_t>(pixels::RowBytes(width, h.biBitCount));
    const std::size_t lastRow = static_cast<std::size_t>((static_cast<std::uint64_t>(width) * h.biBitCount + 7) / 8);
    // The last row may lack its padding. For width 3 at 24 bits and 2 rows, rowBytes is 12,
    // lastRow is 9 and total is 24, so 21 bytes are enough.
    if (size < total - rowBytes + lastRow) return nullptr;

    const TPixelFormat format = StoredFormat(h.biBitCount);
    // Memory is reused only when storage has capacity; an empty default storage gets a fresh
    // allocation.
    const bool recycled = storage.capacity() > 0;
    auto image = recycled ? pixels::AllocateIn(std::move(storage), width, height, format)
                          : pixels::Allocate(width, height, format);
    TakeColors(*image, h.biBitCount, colors, colorCount);

    const bool fields = h.biCompression == BI_BITFIELDS;
    // Defaults without bitfields are 8-8-8 for 32 bits and 5-5-5 for 16 bits.
    std::uint32_t rMask = 0xFF0000, gMask = 0xFF00, bMask = 0xFF;
    if (h.biBitCount == 16) {
        rMask = 0x7C00;
        gMask = 0x03E0;
        bMask = 0x001F;
    }
    if (fields) {
        rMask = h.redMask;
        gMask = h.greenMask;
        bMask = h.blueMask;
    }
    const Channel red(rMask), green(gMask), blue(bMask);
    const bool plain32 = h.biBitCount == 32 && rMask == 0xFF0000 && gMask == 0xFF00 && bMask == 0xFF;

    for (int y = 0; y < height; ++y) {
        // For a bottom-up source, stored row y comes from source row height-1-y.
        const std::uint8_t* s = bits + static_cast<std::size_t>(bottomUp ? height - 1 - y : y) * rowBytes;
        std::uint8_t* d = image->Row(y);
        switch (h.biBitCount) {
        case 1:
        case 8:
        // Only the unpadded bytes of a row are copied, capped by the stored stride.
        case 24: std::memcpy(d, s, std::min(image->Stride, lastRow)); break;
        case 4:
            for (int x = 0; x < width; ++x)
                d[x] = static_cast<std::uint8_t>((x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4));
            break;
        case 16:
            for (int x = 0; x < width; ++x, d += 3) {
                // The pixel is assembled little-endian from two bytes.
                std::uint32_t p = s[2 * x] | (s[2 * x + 1] << 8);
                d[0] = blue(p);
                d[1] = green(p);
                d[2] = red(p);
            }
            break;
        case 32:
            if (plain32) {
                std::memcpy(d, s, lastRow);
            } else {
                for (int x = 0; x < width; ++x, d += 4) {
                    const std::uint8_t* q = s + 4 * static_cast<std::size_t>(x);
                    // The top byte is widened before the shift so that a value of 0x80 or more
                    // does not shift into the sign bit of an int.
                    std::uint32_t p = q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<std::uint32_t>(q[3]) << 24);
                    d[0] = blue(p);
                    d[1] = green(p);
                    d[2] = red(p);
                    // The fourth byte is always cleared, whatever the source masks held.
                    d[3] = 0;
                }
            }
            break;
        default: break;
        }
        if (recycled) {
            // Recycled memory keeps old bytes in the row padding; clear them.
            const std::size_t used = static_cast<std::size_t>((static_cast<std::uint64_t>(width) * image->Bits + 7) / 8);
            std::fill(image->Row(y) + used, image->Row(y) + image->Stride, std::uint8_t{0});
        }
    }
    return image;
}

}  // namespace dib

namespace dib {

bool ReadInfo(bytes::Reader& r, Info& info)
{
    std::size_t start = r.Position();
    if (!r.U32(info.HeaderSize)) return false;
    TBitmapInfoHeader& h = info.Header;
    // Core headers hold unsigned 16-bit sizes, so a core bitmap is always bottom-up.
    if (info.HeaderSize == 12) {
        std::uint16_t w = 0, ht = 0, bits = 0;
        if (!r.U16(w) || !r.U16(ht) || !r.U16(info.Planes) || !r.U16(bits)) return false;
        info.Core = true;
        h.biWidth = w;
        h.biHeight = ht;
        h.biBitCount = bits;
        h.biCompression = BI_RGB;
        return true;
    }
    switch (info.HeaderSize) {
    case 40: case 52: case 56: case 64: case 108: case 124: break;
    default: return false;
    }
    // The skipped fields are the two resolution values and the important-colour count.
    std::uint32_t dummy = 0;
    if (!r.I32(h.biWidth) || !r.I32(h.biHeight) || !r.U16(info.Planes) || !r.U16(h.biBitCount) ||
        !r.U32(h.biCompression) || !r.U32(info.SizeImage) || !r.U32(dummy) || !r.U32(dummy) || !r.U32(h.biClrUsed) ||
        !r.U32(dummy))
        return false;
    // The 64-byte header uses compression 3 for a fax code, not for bitfields.
    if (info.HeaderSize == 64 && h.biCompression > BI_RLE4) h.biCompression = 0xFFFFFFFF;
    // Alpha bitfields are read like plain bitfields. Only three masks are kept, but MaskBytes of
    // 16 makes the seek skip the alpha mask as well.
    const bool alphaFields = h.biCompression == BI_ALPHABITFIELDS;
    if (alphaFields) h.biCompression = BI_BITFIELDS;
    // Headers of 52 bytes or more, except the 64-byte one, carry their masks inside, so they are
    // read whatever the compression.
    if (info.HeaderSize >= 52 && info.HeaderSize != 64) {
        if (!r.U32(h.redMask) || !r.U32(h.greenMask) || !r.U32(h.blueMask)) return false;
    } else if (h.biCompression == BI_BITFIELDS && info.HeaderSize == 40) {
        if (!r.U32(h.redMask) || !r.U32(h.greenMask) || !r.U32(h.blueMask)) return false;
        info.MaskBytes = alphaFields ? 16 : 12;
    }
    // The seek leaves the reader at the colour table, even when the header is larger than the
    // fields read.
    if (!r.Seek(start + info.HeaderSize + info.MaskBytes)) return false;
    return true;
}

std::uint32_t TableEntries(const Info& info)
{
    int bits = info.Header.biBitCount;
    if (bits > 8 || bits <= 0) return 0;
    // At 4 bits the limit is 16, so a biClrUsed of 0 or 20 both give 16.
    std::uint32_t limit = 1u << bits;
    std::uint32_t used = info.Header.biClrUsed;
    return used == 0 || used > limit ? limit : used;
}

bool ReadColors(bytes::Reader& r, const Info& info, std::uint32_t count, std::vector<TRGBQuad>& colors)
{
    // Core headers store colour entries of 3 bytes; the other headers use 4.
    std::size_t entry = info.Core ? 3 : 4;
    if (!r.Has(entry * count)) return false;
    colors.resize(count);
    for (TRGBQuad& q : colors) {
        const std::uint8_t* p = r.Here();
        // The fourth byte is always stored as 0, and for 4-byte entries it is skipped rather than
        // read.
        q = TRGBQuad{p[0], p[1], p[2], 0};
        r.Seek(r.Position() + entry);
    }
    return true;
}

}  // namespace dib
