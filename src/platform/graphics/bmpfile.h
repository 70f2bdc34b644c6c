#pragma once
// Bitmap (.bmp) files: reading every common variant and writing the plain one.

#include "graphics.h"

struct BitmapObject;

struct BmpWriteOptions {
    // 1, 4, 8, 24 or 32; 0 writes the bitmap's own depth. 4 bits need an 8-bit bitmap
    // whose colour table and indices fit in 16 entries.
    int BitCount = 0;
    // Rows top first (a negative height in the header) instead of the usual bottom first.
    bool TopDown = false;
};

// Writes bitmap as a BMP file image (file header, 40-byte info header, colour table, rows).
// Raises EInvalidGraphicOperation for an empty bitmap or a depth it cannot take.
void WriteBitmapFile(TBitmap& bitmap, TStream& stream, const BmpWriteOptions& options = {});

namespace bmp {
// Reads a BMP file image from the stream's position: 1, 4, 8, 16, 24 and 32 bits, bottom-up
// and top-down, core, 40-byte, V4 and V5 headers, bitfields, RLE4 and RLE8. Raises
// EInvalidGraphic "Bitmap image is not valid" on anything malformed or truncated.
std::unique_ptr<BitmapObject> Read(TStream& stream);
void Write(const BitmapObject& image, TStream& stream, const BmpWriteOptions& options);
}  // namespace bmp
