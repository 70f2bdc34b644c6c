#pragma once
// The large colour page both imaging benchmarks make their documents of.

#include <FreeImage.h>

// A photo-like page: smooth gradients with fine texture, so LZW has work to do.
inline FIBITMAP* MakeLargePage(int width, int height, int seed)
{
    FIBITMAP* dib = FreeImage_Allocate(width, height, 24);
    if (!dib) return nullptr;
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < width; ++x) {
            const unsigned texture = (static_cast<unsigned>(x * 7 + y * 13 + seed) * 2654435761u) >> 29;
            row[3 * x + 0] = static_cast<BYTE>((x * 255 / width + texture) & 0xFF);
            row[3 * x + 1] = static_cast<BYTE>((y * 255 / height + seed * 40 + texture) & 0xFF);
            row[3 * x + 2] = static_cast<BYTE>(((x + y) * 255 / (width + height) + texture) & 0xFF);
        }
    }
    return dib;
}
