#pragma once
// Building a frame's bitmap as a device-independent bitmap in memory, row by row, and handing
// it to a platform bitmap in one piece as a bitmap file image.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/graphics/graphics.h"

class TDIB : public TObject {
public:
    PAGOLIN_CLASS_NAME(TDIB)
    TDIB(TBitmap* bitmap, TPixelFormat pixelFormat) : Bitmap(bitmap), PixelFormat(pixelFormat) {}
    // The address of a row, rows numbered from the top.
    virtual std::uint8_t* RowAddress(int row) = 0;

    TBitmap* Bitmap;
    TPixelFormat PixelFormat;
};

// Writes an 8- or 24-bit DIB (rows stored bottom-up) whose colour table comes from a palette,
// and loads it into the target bitmap when Finish is called. Destroying an unfinished writer
// frees the DIB and leaves the bitmap alone.
class TDIBWriter : public TDIB {
public:
    PAGOLIN_CLASS_NAME(TDIBWriter)
    // Raises GIFException "Unsupported PixelFormat" for other formats and "Invalid image
    // dimensions" for a zero width or height. No memory is taken yet.
    TDIBWriter(TBitmap* bitmap, TPixelFormat pixelFormat, int width, int height, HPALETTE palette);
    // Makes the DIB on first use. Raises EOutOfMemory "Failed to allocate memory for GIF DIB"
    // when its pixels cannot be had, EInvalidGraphicOperation "Scan line index out of range"
    // for a row outside 0 .. height - 1.
    std::uint8_t* RowAddress(int row) override;
    // Loads the file image into the bitmap and frees the DIB (nothing when no row was asked for).
    void Finish();

    static constexpr std::size_t FileHeaderSize = 14;

private:
    void CreateDIB();
    // The whole file image: file header, header block (info header and colour table), pixels.
    std::vector<std::uint8_t> FImage;
    std::size_t FHeaderSize = 0;
    std::size_t FPixelSize = 0;
    std::size_t FRowSize = 0;
    HPALETTE FPalette;
    std::int32_t FHeight;
    std::int32_t FWidth;
};
