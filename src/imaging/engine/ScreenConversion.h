#pragma once
// The conversions that make the screen show a page as it is meant: a standard bitmap made of
// other sample types, and transparency blended over a background. Export takes the same ones
// to reach a depth a format takes.

#include <FreeImage.h>

#include <cstdint>

namespace imagelib {

// A standard bitmap for an image whose own layout the screen would misread: 16-bit samples
// by the range they use (grey to 8-bit grey, colour to 24 bits, with alpha to 32), float
// samples of 0..1 linearly with clamping (likewise), high-dynamic-range colour tone-mapped,
// and grey floats beyond 0..1 and other sample types scaled linearly from their smallest to
// their largest value to 8-bit grey. Alpha is kept.
FIBITMAP* ConvertForDisplay(FIBITMAP* dib);

// Whether a 32-bit bitmap's fourth bytes are an alpha channel to blend: they differ from
// 255 somewhere and from 0 somewhere. A fourth byte that is 0 everywhere is padding, as in
// most 32-bit BMP files.
bool HasVaryingAlpha(FIBITMAP* dib);

// Whether a palette bitmap has a transparency table that makes some entry less than opaque.
// Entries beyond the table are opaque.
bool HasPaletteAlpha(FIBITMAP* dib);

// Whether the bitmap has transparency to blend: varying alpha, or a palette with a
// transparency table.
bool HasTransparency(FIBITMAP* dib);

// A 24-bit copy of a bitmap with transparency, blended over the background (0xRRGGBB).
FIBITMAP* BlendedOver(FIBITMAP* dib, std::uint32_t background);

// Whether the screen would misread the bitmap as it is: it is no standard bitmap, or of a
// depth a device-independent bitmap does not take.
bool NeedsConversion(FIBITMAP* dib);

}  // namespace imagelib
