#pragma once
// The one copy engine behind every canvas operation: nearest-neighbour stretching with
// raster operations, masks and alpha, and an area-averaging shrink for display canvases.
// Internal to the stand-in layer.

#include "pixels.h"

namespace raster {

struct BlitOptions {
    TCopyMode Rop = cmSrcCopy;
    // 1-bit mask of the source rectangle's size: 1 keeps the destination.
    const BitmapObject* Mask = nullptr;
    // A 1-bit source takes the colours of its own table instead of the destination's
    // text and background colours.
    bool MonoFromTable = false;
    // Colour sources going into a 1-bit target: this colour becomes 1, all others 0.
    std::uint32_t SourceBackground = 0xFFFFFF;
    // The source is 32-bit with alpha in its fourth byte; it is blended over the target.
    bool Alpha = false;
    // Average the source when shrinking (plain copies and alpha blends only).
    bool Smooth = false;
};

// Copies sourceRect of source onto destRect of the canvas's surface. Negative widths or
// heights mirror. Pixels outside either bitmap are left alone. Fires the surface's change.
void Blit(TCanvas& dest, const TRect& destRect, const BitmapObject& source, const TRect& sourceRect,
          const BlitOptions& options);

}  // namespace raster
