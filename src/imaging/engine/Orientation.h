#pragma once
// The orientation a page's file gives it (EXIF and TIFF numbering: 1 upright, 2 mirrored left
// to right, 3 turned half round, 4 mirrored top to bottom, 5 to 8 the same with rows and
// columns swapped), and the page turned upright for the screen. The page itself stays as
// stored: only its display copy is turned.

#include <FreeImage.h>

namespace imagelib {

// 1 to 8; 1 when the page carries no orientation or an unknown one.
int OrientationOf(FIBITMAP* dib);

// Whether the orientation swaps width and height.
constexpr bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The page upright: a new bitmap of the same depth, null when the orientation is 1 or the
// copy cannot be made.
FIBITMAP* Upright(FIBITMAP* dib, int orientation);

// Notes an orientation the library did not read with the page (a TIFF page's own tag), where
// OrientationOf finds it.
void NoteOrientation(FIBITMAP* dib, int orientation);

}  // namespace imagelib
