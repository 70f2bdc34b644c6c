#pragma once
// The memory of the display's copies of a page (colours converted, turned upright): the memory
// of the last copy let go is kept for the next, since paging shows pages of one size and fresh
// memory costs a fault a page, which for a large page costs more than the conversion itself.

#include <FreeImage.h>

namespace imagelib {

// A standard bitmap of the size and depth over memory of the display's own: the spare when it
// is of the size, else memory fresh from the system, left as it comes (the caller writes every
// pixel). Null when the memory cannot be had.
FIBITMAP* DisplayCopy(unsigned width, unsigned height, unsigned bpp);

// An image unloaded: when it is a display copy, its memory becomes the spare and true is
// answered; the caller then has nothing more to release.
bool ReleaseDisplayCopy(FIBITMAP* dib);

// Gives the spare back (the documents are closed).
void DropSpareDisplayMemory();

}  // namespace imagelib
