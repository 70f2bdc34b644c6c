/*
 * Builds a complete BMP file in memory and hands it to a bitmap. The constructor checks the pixel
 * format and dimensions. The first RowAddress call lays out the file header, the 40-byte info
 * header, a 256-entry colour table for 8-bit images and zeroed pixel rows. Callers fill the rows
 * through the returned pointers, and Finish moves the bytes into a memory stream that the bitmap
 * loads. After Finish the buffer is empty, so a later RowAddress starts a fresh image.
 */
#include "gif/graphic/gif_dib.h"

#include <algorithm>
#include <new>

#include "gif/reader/gif_document.h"
#include "platform/system/bytes.h"

namespace {

// These write little-endian, as the BMP headers need, whatever the host byte order.
void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

TDIBWriter::TDIBWriter(TBitmap* bitmap, TPixelFormat pixelFormat, int width, int height, HPALETTE palette)
    : TDIB(bitmap, pixelFormat), FPalette(palette), FHeight(height), FWidth(width)
{
    if (pixelFormat != pf8bit && pixelFormat != pf24bit) throw GIFException("Unsupported PixelFormat");
    // Negative values pass this check; a negative height marks top-down rows, and CreateDIB sizes
    // the image by magnitudes.
    if (width == 0 || height == 0) throw GIFException("Invalid image dimensions");
}

void TDIBWriter::CreateDIB()
{
    const bool eight = PixelFormat == pf8bit;
    const int bits = eight ? 8 : 24;
    // 8-bit images always reserve a full 256-entry table of 4 bytes each, whatever the palette
    // holds; entries left unfilled stay zero.
    FHeaderSize = eight ? 40 + 256 * 4 : 40;
    const std::uint64_t rows = static_cast<std::uint64_t>(FHeight < 0 ? -std::int64_t{FHeight} : FHeight);
    const std::uint64_t width = static_cast<std::uint64_t>(FWidth < 0 ? -std::int64_t{FWidth} : FWidth);
    const std::uint64_t rowSize = DIBRowBytes(width, bits);
    const std::uint64_t pixelSize = rowSize * rows;
    // The row count and the total are both checked against MemoryBudget before allocating, so
    // oversized dimensions raise EOutOfMemory without an allocation attempt.
    if (rows > MemoryBudget || pixelSize > MemoryBudget) throw EOutOfMemory("Failed to allocate memory for GIF DIB");
    FRowSize = static_cast<std::size_t>(rowSize);
    FPixelSize = static_cast<std::size_t>(pixelSize);
    try {
        FImage.assign(FileHeaderSize + FHeaderSize + FPixelSize, 0);
    } catch (const std::bad_alloc&) {
        // Left empty, so the next RowAddress tries to build the image again.
        FImage = {};
        throw EOutOfMemory("Failed to allocate memory for GIF DIB");
    }

    std::uint8_t* p = FImage.data();
    // Offsets follow the BMP layout: file size at 2 and pixel-data offset at 10. In the info
    // header, width is at 4, height at 8, planes at 12, bit count at 14, colours used at 32 and
    // important colours at 36.
    Put16(p + 0, 0x4D42);
    Put32(p + 2, static_cast<std::uint32_t>(FImage.size()));
    Put32(p + 10, static_cast<std::uint32_t>(FileHeaderSize + FHeaderSize));
    std::uint8_t* info = p + FileHeaderSize;
    Put32(info + 0, 40);
    Put32(info + 4, static_cast<std::uint32_t>(FWidth));
    Put32(info + 8, static_cast<std::uint32_t>(FHeight));
    Put16(info + 12, 1);
    Put16(info + 14, static_cast<std::uint16_t>(bits));
    if (eight) {
        std::vector<TPaletteEntry> entries(static_cast<std::size_t>(std::min(GetPaletteEntryCount(FPalette), 256)));
        const int taken = entries.empty() ? 0 : GetPaletteEntries(FPalette, 0, static_cast<int>(entries.size()), entries.data());
        Put32(info + 32, 256);
        Put32(info + 36, static_cast<std::uint32_t>(taken));
        std::uint8_t* table = info + 40;
        for (int i = 0; i < taken; ++i) {
            // Colour-table entries are stored blue, green, red, with the fourth byte left zero.
            table[4 * i + 0] = entries[static_cast<std::size_t>(i)].peBlue;
            table[4 * i + 1] = entries[static_cast<std::size_t>(i)].peGreen;
            table[4 * i + 2] = entries[static_cast<std::size_t>(i)].peRed;
        }
    }
}

std::uint8_t* TDIBWriter::RowAddress(int row)
{
    if (FImage.empty()) CreateDIB();
    if (FImage.empty()) throw GIFException("Image has no DIB");
    const int rows = FHeight < 0 ? -FHeight : FHeight;
    if (row < 0 || row >= rows) throw EInvalidGraphicOperation("Scan line index out of range");
    // A positive height means bottom-up storage. Example: with height 4, row 0 is stored at index
    // 3.
    const std::size_t stored = static_cast<std::size_t>(FHeight > 0 ? rows - 1 - row : row);
    return FImage.data() + FileHeaderSize + FHeaderSize + stored * FRowSize;
}

void TDIBWriter::Finish()
{
    if (FImage.empty()) return;
    TMemoryStream stream(std::move(FImage));
    // A moved-from vector is valid but unspecified, so it is cleared; this makes a later Finish
    // return early and a later RowAddress rebuild.
    FImage = {};
    Bitmap->LoadFromStream(stream);
}
