#pragma once
// Whether a page's pixels fit the memory budget, and the work the engine announces to its host
// (PixelWork.h) before it does it: a decode from the page's header, a conversion or a write
// from the image in memory.

#include <FreeImage.h>

#include <cstdint>

#include "FileReader.h"
#include "PixelWork.h"

namespace imagelib {

// Whether an image of the size and depth, its rows padded to whole bytes, fits the budget.
bool PixelsFitBudget(std::uint64_t width, std::uint64_t height, std::uint64_t bitsPerPixel);

// Tells the host's observer, when there is one.
void Announce(const PixelWork& work);

// Work on an image in memory, for the host to budget.
void AnnounceImageWork(PixelWork::Kind kind, FIBITMAP* dib, FREE_IMAGE_FORMAT fif = ::FIF_UNKNOWN);

// The decode a header-only read declares; a header that reads nothing declares no work.
PixelWork DeclaredWork(FREE_IMAGE_FORMAT fif, FIBITMAP* header);

// Whether the work's pixels fit the budget.
bool WorkFits(const PixelWork& work);

// Reads the header of the image at the file's start, for a format that reads headers alone,
// and rewinds; announces the decode it declares. False only when the header was read and
// declares too much, or the file cannot be rewound; a format without header-only reading, or a
// header it cannot read, is left to the full read and to the limits of the process that runs
// it.
bool DeclaredSizeFits(FREE_IMAGE_FORMAT fif, FileReader& file, int flags);

}  // namespace imagelib
